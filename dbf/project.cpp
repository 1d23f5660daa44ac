// DBFPROJECT: the value of a named field of a numbered record. Deleted
// records are read like live ones. The outputs are written only on success.
#include "dbf/dbf.h"

namespace torvel {
namespace {

// The one dbf_unlock owed after a successful dbf_open, on every way out.
class slot_hold {
public:
    explicit slot_hold(std::int16_t slot) : slot_(slot) {}
    ~slot_hold() { dbf_unlock(slot_); }
    slot_hold(const slot_hold &) = delete;
    slot_hold &operator=(const slot_hold &) = delete;

private:
    std::int16_t slot_;
};

} // namespace

std::int16_t dbf_project(char *type_out, double *number_out, char *text_out,
                         const char *file_name, std::int32_t record_number, const char *field_name) {
    if (type_out == nullptr || number_out == nullptr || text_out == nullptr || field_name == nullptr)
        return -1;
    const std::int16_t slot = dbf_open(file_name);
    if (slot < 0) return -1;
    const slot_hold hold(slot);

    const byte_span image = dbf_image(slot);
    if (record_number < 1 || static_cast<std::uint32_t>(record_number) > dbf_record_count(image))
        return -1;
    const std::int16_t field = dbf_find_field(slot, field_name);
    if (field < 0) return -1;

    const dbf_field_info info = dbf_field_of(image, static_cast<std::uint32_t>(field));
    const auto value = image.bytes(
        dbf_value_address(image, static_cast<std::uint32_t>(record_number), info.offset), info.length);
    // Validation bounds every field of every record by the image.
    if (value.size() != info.length) return -1;
    return dbf_get_value(type_out, number_out, text_out, value.data(), info.type, info.length);
}

} // namespace torvel
