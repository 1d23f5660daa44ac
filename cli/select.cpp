// torvel select FILE [FIELD VALUE]: the numbers of the matching records, one
// a line, found by DBFSELECT with each result passed back as the next start.
// Like grep, it exits with 1 when nothing matches and 2 on trouble.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/library.h"
#include "cli/table_header.h"
#include "cli/table_input.h"

namespace torvel::cli {
namespace {

// The longest text the library compares: a field holds at most 255 bytes.
constexpr std::size_t max_value_length = 255;

struct select_options {
    std::string file;
    std::string field;
    std::string value;
    std::string type = "C";
    std::int32_t after = 0;
    bool first = false;
    bool strict = false;
    std::int32_t max_count = 0;
    std::string encoding;
};

// A decimal number with optional blanks around it and an optional sign;
// nothing for anything else, infinities and NaN included.
std::optional<double> parse_number(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The search value for the library, from VALUE and --type.
table_value search_value(const select_options &o, code_page &page) {
    table_value v;
    v.type = o.type.front();
    if (v.type != type_text) {
        const std::optional<double> number = parse_number(o.value);
        if (!number) throw usage_error("with --type " + o.type + " VALUE must be a number, not '" + o.value + "'");
        v.number = *number;
    }
    if (v.type != type_number) {
        const std::optional<std::string> text = page.from_utf8(o.value);
        if (!text) throw usage_error("VALUE cannot be written in " + page.name());
        if (text->size() > max_value_length) throw usage_error("VALUE is longer than the 255 bytes a field can hold");
        v.text = *text;
    }
    return v;
}

// Why the first search failed, as the error that ends the command.
[[noreturn]] void explain_failure(const select_options &o, const std::string &field) {
    if (!table_accepted(o.file)) fail_on_table(o.file);
    if (o.after > 0 && next_live_record(o.file, o.after) == -1)
        throw usage_error("--after " + std::to_string(o.after) + " is past the last record of " + shown_name(o.file));
    if (!field.empty() && !has_field(o.file, field))
        throw usage_error(shown_name(o.file) + " has no field named '" + shown_name(o.field) + "'");
    throw table_failure(shown_name(o.file) + ": the search failed");
}

int run_select(const select_options &o) {
    use_table_rules(o.strict);
    // The table's code page, from its language driver byte when the header
    // can be read; a table that cannot is refused by the search below.
    const auto head = read_file_start(o.file, header_size);
    const std::uint8_t driver = head && head->size() == header_size ? (*head)[hdr_language_driver] : 0;
    code_page page(choose_encoding(o.file, driver, o.encoding).name);
    std::string field;
    table_value value;
    if (!o.field.empty()) {
        const std::optional<std::string> name = page.from_utf8(o.field);
        if (!name) throw usage_error("the field name cannot be written in " + page.name());
        field = *name;
        value = search_value(o, page);
    }

    std::int32_t found = select(o.file, o.after, field, value);
    if (found == -1) explain_failure(o, field);
    const bool matched = found > 0;
    const std::int32_t wanted = o.first ? 1 : o.max_count;
    for (std::int32_t printed = 1; found > 0; ++printed) {
        std::printf("%ld\n", static_cast<long>(found));
        if (printed == wanted) break;
        const std::int32_t next = select(o.file, found, field, value);
        // Results only grow; anything else would loop for ever.
        if (next != 0 && next <= found) throw table_failure(shown_name(o.file) + ": the search failed");
        found = next;
    }
    return matched ? exit_success : exit_none_found;
}

} // namespace

command add_select_command(CLI::App &app) {
    auto o = std::make_shared<select_options>();
    CLI::App *sub = app.add_subcommand(
        "select", "Print the numbers of the records that are not deleted and whose FIELD equals VALUE "
                  "(without FIELD, of every record that is not deleted).");
    accept_standard_input(sub->add_option("FILE", o->file, "the table file; - reads it from standard input"))
        ->required();
    CLI::Option *field = sub->add_option("FIELD", o->field, "the field to compare (ten characters, case ignored)");
    CLI::Option *value = sub->add_option("VALUE", o->value, "the value it must equal; trailing blanks never count");
    CLI::Option *type =
        sub->add_option("--type", o->type,
                        "C: compare VALUE as text (as a number for numeric fields); B: VALUE as a number "
                        "for numeric fields, as text for the others; N: VALUE as a number, the field's "
                        "text converted to a number")
            ->check(CLI::IsMember({"C", "B", "N"}))
            ->capture_default_str();
    sub->add_option("--after", o->after, "start after this record (default 0: from the first)")
        ->check(CLI::NonNegativeNumber);
    CLI::Option *first = sub->add_flag("--first", o->first, "print only the first match");
    sub->add_option("-m,--max-count", o->max_count, "stop after N matches")
        ->check(CLI::PositiveNumber)
        ->type_name("N")
        ->excludes(first);
    sub->add_flag("--strict", o->strict, strict_help);
    sub->add_option("-e,--encoding", o->encoding, encoding_help);
    field->needs(value)->check(CLI::Validator(
        [](const std::string &name) { return name.empty() ? std::string("FIELD must not be empty") : std::string(); },
        "", "not empty"));
    value->needs(field);
    type->needs(field);
    return {sub, [o] { return run_select(*o); }};
}

} // namespace torvel::cli
