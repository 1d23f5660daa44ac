// Text to number, the way the table queries read numeric values: leading
// white space (blank, \t, \n, \v, \f, \r) skipped, then an optional sign,
// decimal digits with an optional decimal point, and an optional exponent
// (E or e, optional sign, digits), as far as they form a number; the rest is
// ignored. Text that does not begin with a number gives 0.0. Independent of
// the locale, correctly rounded; no hexadecimal, "inf" or "nan", and D is
// not an exponent letter.
#pragma once

#include <string_view>

namespace torvel {

// Reads the number at the start of text; a NUL byte ends the text early.
double dbf_text_to_number(std::string_view text);

} // namespace torvel
