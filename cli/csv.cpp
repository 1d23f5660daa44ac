// CSV output as RFC 4180 writes it. Bytes pass through unchanged: quoting
// depends only on the four ASCII bytes that would break a record.
#include "cli/csv.h"

namespace torvel::cli {

void append_csv_field(std::string &out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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
