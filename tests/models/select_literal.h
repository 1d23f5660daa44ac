// DBFSELECT as its algorithm is written, step for step: every live record's
// field is copied into colval_str by dbf_get_value, trimmed, converted and
// compared. The tests hold the library's scan to this.
#pragma once

#include <cstdint>

namespace torvel::test {

std::int32_t select_literal(const char *file_name, std::int32_t start_record, const char *field_name,
                            std::uint16_t value_type, double number_value, const char *text_value);

} // namespace torvel::test
