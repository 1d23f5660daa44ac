// The table-reading options: how the library lays out a table's fields.
// They start as the format's own rules, and only a caller who asks changes
// them; the library keeps no configuration of its own.
#include "dbf/dbf.h"

namespace torvel {

constinit std::uint32_t dbf_table_options = 0;

std::uint32_t dbf_set_table_options(std::uint32_t options) {
    const std::uint32_t previous = dbf_table_options;
    const std::uint32_t kept = options & table_known_options;
    if (kept == previous) return previous;
    // Every cached image was accepted under the old options. A slot can be
    // locked here only by a query whose message handler called in; that
    // query reads nothing after its message, and its own unlock then finds
    // the slot unlocked already.
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(slot_count); ++i) {
        dbf_unlock(i);
        dbf_clear_slot(i);
    }
    dbf_table_options = kept;
    return previous;
}

} // namespace torvel
