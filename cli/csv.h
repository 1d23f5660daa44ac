// CSV output: RFC 4180 quoting, with the separator and line end chosen by
// the caller (comma and LF unless asked; a tab for TSV).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvel::cli {

struct csv_format {
    char delimiter = ',';
    std::string_view line_end = "\n";
};

// Appends one field: as it is, or between double quotes with every quote
// doubled when it holds the delimiter, a double quote, a CR or an LF.
void append_csv_field(std::string &out, std::string_view text, const csv_format &format = {});

// Appends the fields as one record, line end included; a record of one
// empty field is written "", never as an empty line.
void append_csv_record(std::string &out, const std::vector<std::string> &fields, const csv_format &format = {});

} // namespace torvel::cli
