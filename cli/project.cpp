// torvel project FILE RECORD FIELD: one value of one record; as its text,
// or with --json as type code, number and text, the way DBFPROJECT gives
// them. FIELD is a name as the library matches it, or a heading of dump
// (NAME_2 for the second field named NAME): a field that the library's
// lookup by name would not reach is read by its position instead. Memo
// fields show their text from the memo file unless --no-memo.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/cells.h"
#include "cli/command.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/json.h"
#include "cli/library.h"
#include "cli/memo.h"
#include "cli/table_reader.h"
#include "cli/table_input.h"

namespace torvel::cli {
namespace {

struct project_options {
    std::string file;
    std::int32_t record = 0;
    std::string field;
    bool json = false;
    bool strict = false;
    bool no_memo = false;
    std::string encoding;
};

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
    return true;
}

// The first field the library's lookup finds by this name, or -1.
long library_match(const table_reader &t, std::string_view name) {
    const std::string_view wanted = name.substr(0, field_name_width);
    for (const table_column &c : t.columns())
        if (same_folded(std::string_view(c.name).substr(0, field_name_width), wanted))
            return static_cast<long>(c.index);
    return -1;
}

// A name of the form NAME_n naming the n-th field called NAME; -1 if not.
long suffixed_match(const table_reader &t, const std::string &name) {
    const std::size_t bar = name.rfind('_');
    if (bar == std::string::npos || bar + 1 >= name.size()) return -1;
    int n = 0;
    const auto [end, error] = std::from_chars(name.data() + bar + 1, name.data() + name.size(), n);
    if (error != std::errc{} || end != name.data() + name.size() || n < 2) return -1;
    const std::string_view base(name.data(), bar);
    int seen = 0;
    for (const table_column &c : t.columns())
        if (same_folded(c.name, base) && ++seen == n) return static_cast<long>(c.index);
    return -1;
}

// The library's text-to-number rule: leading white space, then as much as
// reads as a decimal number; 0 when nothing does.
double leading_number(std::string_view text) {
    while (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) text.remove_prefix(1);
    const bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    return v;
}

int run_project(const project_options &o) {
    const std::uint32_t options = use_table_rules(o.strict);
    if (!table_accepted(o.file)) fail_on_table(o.file);
    const table_reader table(o.file, options);
    const encoding_choice encoding = choose_encoding(o.file, table.header().code_page, o.encoding);
    code_page page(encoding.name);

    const std::optional<std::string> stored = page.from_utf8(o.field);
    if (!stored) throw usage_error("the field name cannot be written in " + page.name());
    long index = library_match(table, *stored);
    const long by_suffix = suffixed_match(table, *stored);
    if (index < 0 || (by_suffix >= 0 && !same_folded(table.columns()[index].name, *stored))) index = by_suffix;
    if (index < 0) throw usage_error(shown_name(o.file) + " has no field named '" + shown_name(o.field) + "'");
    const table_column &column = table.columns()[static_cast<std::size_t>(index)];

    std::optional<table_value> value;
    bool already_utf8 = false;
    const bool memo_text = column.type == type_memo && !o.no_memo;
    if (index == library_match(table, *stored) && !memo_text) {
        value = project(o.file, o.record, *stored);
        if (!value) throw usage_error(shown_name(o.file) + " has no record " + std::to_string(o.record));
    } else {
        const std::vector<std::uint8_t> record = table.record(o.record > 0 ? static_cast<std::uint32_t>(o.record) : 0);
        if (record.empty()) throw usage_error(shown_name(o.file) + " has no record " + std::to_string(o.record));
        const auto bytes = table_reader::field_bytes(record, column);
        value = table_value{};
        if (memo_text) {
            const memo_file memo(o.file, table.header().version);
            cell_reader cells(page, &memo, true, shown_name(o.file));
            value->text = std::string(cells.read(type_memo, bytes).text);
            already_utf8 = true;
        } else {
            value->text = std::string(cell_reader::library_text(bytes));
            if (dbf_is_numeric(column.type)) {
                value->type = type_both;
                value->number = leading_number(value->text);
            } else if (column.type == type_memo) {
                value->text = value->text.empty() ? "" : "Memo";
            }
        }
    }

    const auto utf8 = [&](const std::string &t) { return already_utf8 ? t : page.to_utf8(t); };
    std::string out;
    if (o.json) {
        out += "{\"type\":";
        append_json_string(out, std::string(1, value->type));
        if (value->type == type_both) {
            out += ",\"number\":";
            append_json_number(out, value->number);
        }
        out += ",\"text\":";
        append_json_string(out, utf8(value->text));
        out += "}";
    } else {
        out += utf8(value->text);
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return exit_success;
}

} // namespace

command add_project_command(CLI::App &app) {
    auto o = std::make_shared<project_options>();
    CLI::App *sub = app.add_subcommand("project", "Print one field of one record.");
    accept_standard_input(sub->add_option("FILE", o->file, "the table file; - reads it from standard input"))
        ->required();
    sub->add_option("RECORD", o->record, "the record's number, from 1 (deleted records too)")->required();
    sub->add_option("FIELD", o->field,
                    "the field's name (ten characters, case ignored), or its heading in dump (NAME_2)")
        ->required();
    sub->add_flag("--json", o->json, "print a JSON object: type code, number (for type B) and text");
    sub->add_flag("--strict", o->strict, strict_help);
    sub->add_flag("--no-memo", o->no_memo, no_memo_help);
    sub->add_option("-e,--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_project(*o); }};
}

} // namespace torvel::cli
