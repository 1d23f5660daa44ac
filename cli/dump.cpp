// torvel dump FILE: every record, through DBFPROJECT, as CSV or JSON lines.
//
// CSV: a heading row ("record", with --deleted "deleted", then the field
// names), then one row a record: its number, with --deleted "*" for a
// deleted record and nothing for a live one, then each field's text as the
// library gives it (trailing blanks cut, leading ones kept).
// JSON lines: one object a record, {"record":N,"deleted":false,"fields":{...}},
// where a numeric field (type code B) is a number, or null when blank, and
// every other field a string.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/csv.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/json.h"
#include "cli/library.h"
#include "cli/table_header.h"

namespace torvel::cli {
namespace {

struct dump_options {
    std::string file;
    std::vector<std::string> fields;
    bool csv = false;
    bool json = false;
    bool deleted = false;
    std::string encoding;
};

// A field to dump: its name as the table stores it and as it is shown.
struct column {
    std::string stored;
    std::string shown;
};

// Equal as the library matches names: the first ten bytes, ASCII letters
// folded to lower case.
bool same_field_name(const std::string &a, const std::string &b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < descriptor_name_size; ++i) {
        const char x = i < a.size() ? a[i] : '\0';
        const char y = i < b.size() ? b[i] : '\0';
        if (fold(x) != fold(y)) return false;
        if (x == '\0') return true;
    }
    return true;
}

// Every field of the table, in order, from its header.
std::vector<column> table_columns(const std::string &file, code_page &page) {
    const auto bytes = read_file_start(file, header_size_limit);
    const auto header = bytes ? parse_table_header(*bytes) : std::nullopt;
    if (!header) fail_on_table(file);
    std::vector<column> columns;
    for (const field_descriptor &f : header->fields) {
        for (const column &earlier : columns) {
            if (!same_field_name(earlier.stored, f.name)) continue;
            std::fprintf(stderr, "torvel: warning: %s has two fields named '%s': both columns show the first\n",
                         file.c_str(), page.to_utf8(f.name).c_str());
            break;
        }
        columns.push_back({f.name, page.to_utf8(f.name)});
    }
    return columns;
}

// The fields named by --fields, each checked against the table.
std::vector<column> chosen_columns(const dump_options &o, code_page &page) {
    std::vector<column> columns;
    for (const std::string &name : o.fields) {
        if (name.empty()) throw usage_error("--fields holds an empty name");
        const std::optional<std::string> stored = page.from_utf8(name);
        if (!stored) throw usage_error("the field name '" + name + "' cannot be written in " + page.name());
        if (!has_field(o.file, *stored)) throw usage_error(o.file + " has no field named '" + name + "'");
        columns.push_back({*stored, name});
    }
    return columns;
}

class record_writer {
public:
    record_writer(const dump_options &o, code_page &page, const std::vector<column> &columns)
        : o_(o), page_(page), columns_(columns) {}

    void heading() {
        if (o_.json) return;
        std::vector<std::string> row{"record"};
        if (o_.deleted) row.emplace_back("deleted");
        for (const column &c : columns_) row.push_back(c.shown);
        std::string out;
        append_csv_record(out, row);
        write(out);
    }

    // False when the record does not exist: the table has fewer.
    bool record(std::int32_t number, bool deleted) {
        std::vector<table_value> values;
        for (const column &c : columns_) {
            std::optional<table_value> v = project(o_.file, number, c.stored);
            if (!v) return false;
            v->text = page_.to_utf8(v->text);
            values.push_back(std::move(*v));
        }
        write(o_.json ? json_line(number, deleted, values) : csv_row(number, deleted, values));
        return true;
    }

private:
    std::string csv_row(std::int32_t number, bool deleted, const std::vector<table_value> &values) const {
        std::vector<std::string> row{std::to_string(number)};
        if (o_.deleted) row.emplace_back(deleted ? "*" : "");
        for (const table_value &v : values) row.push_back(v.text);
        std::string out;
        append_csv_record(out, row);
        return out;
    }

    std::string json_line(std::int32_t number, bool deleted, const std::vector<table_value> &values) const {
        std::string out = "{\"record\":" + std::to_string(number);
        out += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        out += ",\"fields\":{";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out += ',';
            append_json_string(out, columns_[i].shown);
            out += ':';
            if (values[i].type != type_both)
                append_json_string(out, values[i].text);
            else if (values[i].text.empty())
                out += "null";
            else
                append_json_number(out, values[i].number);
        }
        out += "}}\n";
        return out;
    }

    static void write(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    const dump_options &o_;
    code_page &page_;
    const std::vector<column> &columns_;
};

int run_dump(const dump_options &o) {
    code_page page(o.encoding);
    if (!table_accepted(o.file)) fail_on_table(o.file);
    const std::vector<column> columns = o.fields.empty() ? table_columns(o.file, page) : chosen_columns(o, page);
    // Without a column no projection could tell where the records end.
    if (columns.empty()) throw table_failure(o.file + ": no field descriptor could be read");
    record_writer writer(o, page, columns);
    writer.heading();

    if (!o.deleted) {
        for (std::int32_t r = next_live_record(o.file, 0); r > 0; r = next_live_record(o.file, r))
            if (!writer.record(r, false)) break;
        return exit_success;
    }
    // Every record: the live ones are those the search finds, so the next
    // live record is looked up only after passing the last one found.
    std::int32_t next_live = next_live_record(o.file, 0);
    for (std::int32_t r = 1; r < std::numeric_limits<std::int32_t>::max(); ++r) {
        if (next_live > 0 && next_live < r) next_live = next_live_record(o.file, r - 1);
        if (!writer.record(r, r != next_live)) break;
    }
    return exit_success;
}

} // namespace

command add_dump_command(CLI::App &app) {
    auto o = std::make_shared<dump_options>();
    CLI::App *sub = app.add_subcommand("dump", "Write the records as CSV or JSON lines.");
    sub->add_option("FILE", o->file, "the table file")->required();
    sub->add_option("--fields", o->fields, "the fields to write, comma separated (default: all, in order)")
        ->delimiter(',');
    CLI::Option *csv = sub->add_flag("--csv", o->csv, "write CSV, RFC 4180 quoting, CR LF line ends (the default)");
    CLI::Option *json = sub->add_flag("--json", o->json, "write one JSON object a line");
    csv->excludes(json);
    sub->add_flag("--deleted", o->deleted, "include deleted records, marked as such");
    sub->add_option("--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_dump(*o); }};
}

} // namespace torvel::cli
