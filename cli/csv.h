// CSV output: RFC 4180 records, comma separated, ended by CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvel::cli {

// Appends one field: as it is, or between double quotes with every quote
// doubled when it holds a comma, a double quote, a CR or an LF.
void append_csv_field(std::string &out, std::string_view text);

// Appends the fields as one record, line end included.
void append_csv_record(std::string &out, const std::vector<std::string> &fields);

} // namespace torvel::cli
