// The segment heap facility's tables: segments by selector (a plain array,
// so that a lookup costs one load), the selectors free for reuse, segments
// by the address of their buffer (so that the segment of a client's pointer
// is found without reading through the pointer), and the list of segments
// whose largest has changed. Plain static arrays, so that nothing here is
// destroyed before the unload routine runs.
#include <cstring>

#include "taskmem/seg_control.h"

namespace torvel::seg {
namespace {

// The segment table: selector s names controls[s]; 0 names none. Plain
// static arrays, so that a lookup costs one load and nothing here is
// destroyed before the unload routine runs.
constinit std::array<segment_control *, 0x10000> controls{};
constinit std::array<selector, 0xFFFF> free_selectors{}; // released, most recent last
constinit std::size_t free_count = 0;
constinit std::uint32_t selectors_issued = 0;

// Segments by address: an open-addressing table keyed by the buffer's
// address, so that the segment of a client's pointer is found without
// reading through the pointer. Twice as many places as there can be
// segments keeps the probes short.
constexpr std::size_t address_slots = 0x20000;
constinit std::array<segment_control *, address_slots> by_address{};

std::size_t address_slot(const std::byte *base) {
    const auto key = reinterpret_cast<std::uintptr_t>(base) >> 16;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 47) & (address_slots - 1);
}

void enter_address(segment_control &c) {
    std::size_t i = address_slot(c.base);
    while (by_address[i] != nullptr) i = (i + 1) & (address_slots - 1);
    by_address[i] = &c;
}

void remove_address(const segment_control &c) {
    std::size_t i = address_slot(c.base);
    while (by_address[i] != &c) i = (i + 1) & (address_slots - 1);
    // Backward-shift deletion: no tombstones, probes stay short.
    for (std::size_t hole = i, j = (i + 1) & (address_slots - 1); by_address[j] != nullptr;
         j = (j + 1) & (address_slots - 1)) {
        const std::size_t home = address_slot(by_address[j]->base);
        // by_address[j] may fill the hole when its home does not lie
        // cyclically within (hole, j].
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays) continue;
        by_address[hole] = by_address[j];
        hole = j;
        i = j;
    }
    by_address[i] = nullptr;
}

constinit segment_control *changed_head = nullptr;

} // namespace

constexpr std::uint32_t header_signature = 0x48534754; // "TGSH"
constexpr std::uint16_t header_version = 2;

void write_header(std::byte *h, selector sel) {
    std::memset(h, 0, seg_header_size);
    const std::uint16_t start = seg_header_size, space = seg_block_space;
    std::memcpy(h + 0, &header_signature, 4);
    std::memcpy(h + 4, &sel, 2);
    std::memcpy(h + 6, &start, 2);
    std::memcpy(h + 8, &space, 2);
    std::memcpy(h + 10, &header_version, 2);
}

segment_control *control_of(selector sel) { return controls[sel]; }

bool selector_available() { return free_count > 0 || selectors_issued < 0xFFFF; }

selector enter(segment_control &c) {
    if (!selector_available()) return 0;
    const selector sel = free_count > 0 ? free_selectors[--free_count] : static_cast<selector>(++selectors_issued);
    controls[sel] = &c;
    c.sel = sel;
    enter_address(c);
    return sel;
}

void leave(segment_control &c) {
    forget_changed(c);
    remove_address(c);
    controls[c.sel] = nullptr;
    free_selectors[free_count++] = c.sel;
}

segment_control *find_by_base(const std::byte *base) {
    for (std::size_t i = address_slot(base); by_address[i] != nullptr; i = (i + 1) & (address_slots - 1))
        if (by_address[i]->base == base) return by_address[i];
    return nullptr;
}

void note_changed(segment_control &c) {
    if (c.changed) return;
    c.changed = true;
    c.changed_prev = nullptr;
    c.changed_next = changed_head;
    if (changed_head) changed_head->changed_prev = &c;
    changed_head = &c;
}

void forget_changed(segment_control &c) {
    if (!c.changed) return;
    if (c.changed_prev) c.changed_prev->changed_next = c.changed_next;
    else changed_head = c.changed_next;
    if (c.changed_next) c.changed_next->changed_prev = c.changed_prev;
    c.changed = false;
}

segment_control *first_changed() { return changed_head; }

} // namespace torvel::seg
