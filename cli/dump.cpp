// torvel dump FILE: every record as CSV or JSON lines, each field read by
// its position in the record, so that fields sharing a name each show
// their own values.
//
// The library judges the table first (under derived offsets, or the
// default rules with --strict); the records are then streamed from the
// file with the same layout, a megabyte at a time.
//
// CSV: a heading row ("record", with --deleted "deleted", then the field
// names; a name already used, in any letter case, gets _2, _3 ...), then
// one row a record: its number, with --deleted "*" for a deleted record
// and nothing for a live one, then each field's cell (cells.h); null cells
// are empty.
// JSON lines: one object a record, {"record":N,"deleted":false,"fields":{...}},
// numbers as numbers, logicals as true/false, null cells as null, every
// other cell a string.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cells.h"
#include "cli/command.h"
#include "cli/csv.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/json.h"
#include "cli/library.h"
#include "cli/memo.h"
#include "cli/table_reader.h"

namespace torvel::cli {
namespace {

constexpr std::size_t flush_bytes = 1 << 16;

struct dump_options {
    std::string file;
    std::vector<std::string> fields;
    bool csv = false;
    bool json = false;
    bool deleted = false;
    bool strict = false;
    bool no_memo = false;
    std::string encoding;
};

// A field to dump and its heading.
struct column {
    table_column field;
    std::string heading; // UTF-8
};

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
    return true;
}

// Every field in order, headed by its name, made unique by a suffix.
std::vector<column> all_columns(const table_reader &table, code_page &page) {
    std::vector<column> columns;
    const auto taken = [&](const std::string &h) {
        for (const column &c : columns)
            if (same_folded(c.heading, h)) return true;
        return false;
    };
    for (const table_column &f : table.columns()) {
        const std::string name = page.to_utf8(f.name);
        std::string heading = name;
        for (int n = 2; taken(heading); ++n) heading = name + "_" + std::to_string(n);
        columns.push_back({f, heading});
    }
    return columns;
}

// The column a name given on the command line means: a heading exactly,
// else the first field the library would find by that name (ten
// characters, ASCII case ignored).
const column *find_column(const std::vector<column> &columns, const std::string &name) {
    for (const column &c : columns)
        if (c.heading == name) return &c;
    for (const column &c : columns)
        if (same_folded(c.heading, name)) return &c;
    const std::string_view wanted = std::string_view(name).substr(0, field_name_width);
    for (const column &c : columns)
        if (same_folded(std::string_view(c.field.name).substr(0, field_name_width), wanted)) return &c;
    return nullptr;
}

std::vector<column> chosen_columns(const dump_options &o, const std::vector<column> &all, code_page &page) {
    std::vector<column> columns;
    for (const std::string &name : o.fields) {
        if (name.empty()) throw usage_error("--fields holds an empty name");
        const column *c = find_column(all, name);
        if (!c) {
            const std::optional<std::string> stored = page.from_utf8(name);
            if (stored) c = find_column(all, *stored);
        }
        if (!c) throw usage_error(shown_name(o.file) + " has no field named '" + shown_name(name) + "'");
        columns.push_back({c->field, name});
    }
    return columns;
}

class record_writer {
public:
    record_writer(const dump_options &o, cell_reader &cells, const std::vector<column> &columns)
        : o_(o), cells_(cells), columns_(columns) {}
    ~record_writer() { flush(); }
    record_writer(const record_writer &) = delete;
    record_writer &operator=(const record_writer &) = delete;

    void heading() {
        if (o_.json) return;
        std::vector<std::string> row{"record"};
        if (o_.deleted) row.emplace_back("deleted");
        for (const column &c : columns_) row.push_back(c.heading);
        append_csv_record(out_, row);
    }

    void record(std::uint32_t number, std::span<const std::uint8_t> bytes, bool deleted) {
        if (o_.json) json_line(number, bytes, deleted);
        else csv_row(number, bytes, deleted);
        if (out_.size() >= flush_bytes) flush();
    }

    void flush() {
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
    }

private:
    cell_view cell(const column &c, std::span<const std::uint8_t> bytes) {
        return cells_.read(c.field.type, table_reader::field_bytes(bytes, c.field));
    }

    void csv_row(std::uint32_t number, std::span<const std::uint8_t> bytes, bool deleted) {
        out_ += std::to_string(number);
        if (o_.deleted) out_ += deleted ? ",*" : ",";
        for (const column &c : columns_) {
            out_ += ',';
            const cell_view v = cell(c, bytes);
            if (v.kind != cell_kind::null) append_csv_field(out_, v.text);
        }
        out_ += "\r\n";
    }

    void json_line(std::uint32_t number, std::span<const std::uint8_t> bytes, bool deleted) {
        out_ += "{\"record\":";
        out_ += std::to_string(number);
        out_ += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        out_ += ",\"fields\":{";
        bool first = true;
        for (const column &c : columns_) {
            if (!first) out_ += ',';
            first = false;
            append_json_string(out_, c.heading);
            out_ += ':';
            const cell_view v = cell(c, bytes);
            switch (v.kind) {
            case cell_kind::null: out_ += "null"; break;
            case cell_kind::number: out_ += v.json_number; break;
            case cell_kind::boolean: out_ += v.truth ? "true" : "false"; break;
            case cell_kind::text: append_json_string(out_, v.text); break;
            }
        }
        out_ += "}}\n";
    }

    const dump_options &o_;
    cell_reader &cells_;
    const std::vector<column> &columns_;
    std::string out_;
};

int run_dump(const dump_options &o) {
    const std::uint32_t options = use_table_rules(o.strict);
    if (!table_accepted(o.file)) fail_on_table(o.file);
    const table_reader table(o.file, options);
    const encoding_choice encoding = choose_encoding(o.file, table.header().code_page, o.encoding);
    code_page page(encoding.name);

    const std::vector<column> all = all_columns(table, page);
    const std::vector<column> columns = o.fields.empty() ? all : chosen_columns(o, all, page);
    bool has_memo = false;
    for (const column &c : columns) has_memo |= c.field.type == type_memo;
    std::optional<memo_file> memo;
    if (has_memo && !o.no_memo) memo.emplace(o.file, table.header().version);
    cell_reader cells(page, memo ? &*memo : nullptr, memo.has_value(), shown_name(o.file));

    record_writer writer(o, cells, columns);
    writer.heading();
    table.for_each_record([&](std::uint32_t number, std::span<const std::uint8_t> bytes) {
        const bool deleted = bytes[0] != flag_live;
        if (!deleted || o.deleted) writer.record(number, bytes, deleted);
        return true;
    });
    return exit_success;
}

} // namespace

command add_dump_command(CLI::App &app) {
    auto o = std::make_shared<dump_options>();
    CLI::App *sub = app.add_subcommand("dump", "Write the records as CSV or JSON lines.");
    sub->add_option("FILE", o->file, "the table file")->required();
    sub->add_option("--fields", o->fields,
                    "the fields to write, comma separated, by name or heading (default: all, in order)")
        ->delimiter(',');
    CLI::Option *csv = sub->add_flag("--csv", o->csv, "write CSV, RFC 4180 quoting, CR LF line ends (the default)");
    CLI::Option *json = sub->add_flag("--json", o->json, "write one JSON object a line");
    csv->excludes(json);
    sub->add_flag("--deleted", o->deleted, "include deleted records, marked as such");
    sub->add_flag("--strict", o->strict, strict_help);
    sub->add_flag("--no-memo", o->no_memo, no_memo_help);
    sub->add_option("--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_dump(*o); }};
}

} // namespace torvel::cli
