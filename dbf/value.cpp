// Values of fields: the field's bytes copied out, trailing blanks cut, and
// by the type a number converted from the text or the memo placeholder put
// in its place.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/number.h"

namespace torvel {

std::int16_t dbf_trim(char *text, std::uint8_t length) {
    int at = length - 1;
    for (; at >= 0 && text[at] == blank; --at) text[at] = '\0';
    return static_cast<std::int16_t>(at + 1);
}

std::int16_t dbf_get_value(char *type_out, double *number_out, char *text,
                           const std::uint8_t *source, char field_type, std::uint8_t field_length) {
    std::memcpy(text, source, field_length);
    text[field_length] = '\0';
    const std::int16_t length = dbf_trim(text, field_length);
    *type_out = value_text;
    if (dbf_is_numeric(field_type)) {
        *number_out = dbf_text_to_number({text, static_cast<std::size_t>(length)});
        *type_out = value_both;
    }
    // The block reference of a memo field never comes out.
    if (field_type == type_memo && text[0] != '\0') {
        std::memcpy(text, memo_text, sizeof memo_text);
        return memo_text_length;
    }
    return length;
}

} // namespace torvel
