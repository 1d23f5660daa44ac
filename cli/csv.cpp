// CSV output as RFC 4180 writes it. Bytes pass through unchanged: quoting
// depends only on the four ASCII bytes that would break a record.
#include "cli/csv.h"

namespace torvel::cli {

namespace {

// Without branches, so that the compiler can test many bytes at once.
bool needs_quotes(std::string_view text) {
    unsigned hit = 0;
    for (const char c : text) hit |= unsigned{c == ','} | unsigned{c == '"'} | unsigned{c == '\r'} | unsigned{c == '\n'};
    return hit != 0;
}

} // namespace

void append_csv_field(std::string &out, std::string_view text) {
    if (!needs_quotes(text)) {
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

void append_csv_record(std::string &out, const std::vector<std::string> &fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out += ',';
        append_csv_field(out, fields[i]);
    }
    out += "\r\n";
}

} // namespace torvel::cli
