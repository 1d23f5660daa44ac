// CSV output as RFC 4180 writes it. Bytes pass through unchanged: quoting
// depends only on the ASCII bytes that would break a record.
#include "cli/csv.h"

namespace torvel::cli {

namespace {

// Without branches, so that the compiler can test many bytes at once.
bool needs_quotes(std::string_view text, char delimiter) {
    unsigned hit = 0;
    for (const char c : text)
        hit |= unsigned{c == delimiter} | unsigned{c == '"'} | unsigned{c == '\r'} | unsigned{c == '\n'};
    return hit != 0;
}

} // namespace

void append_csv_field(std::string &out, std::string_view text, const csv_format &format) {
    if (!needs_quotes(text, format.delimiter)) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_record(std::string &out, const std::vector<std::string> &fields, const csv_format &format) {
    // A lone empty field is quoted: as an empty line, readers would take it
    // for no record at all.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"";
        out += format.line_end;
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out += format.delimiter;
        append_csv_field(out, fields[i], format);
    }
    out += format.line_end;
}

} // namespace torvel::cli
