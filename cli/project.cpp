// torvel project FILE RECORD FIELD: one value of one record, through
// DBFPROJECT; as its text, or with --json as type code, number and text.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/json.h"
#include "cli/library.h"

namespace torvel::cli {
namespace {

struct project_options {
    std::string file;
    std::int32_t record = 0;
    std::string field;
    bool json = false;
    std::string encoding;
};

int run_project(const project_options &o) {
    code_page page(o.encoding);
    const std::optional<std::string> field = page.from_utf8(o.field);
    if (!field) throw usage_error("the field name cannot be written in " + page.name());

    const std::optional<table_value> value = project(o.file, o.record, *field);
    if (!value) {
        // One call failed for one of three reasons; a second look tells which.
        if (!table_accepted(o.file)) fail_on_table(o.file);
        if (!has_field(o.file, *field)) throw usage_error(o.file + " has no field named '" + o.field + "'");
        throw usage_error(o.file + " has no record " + std::to_string(o.record));
    }

    std::string out;
    if (o.json) {
        out += "{\"type\":";
        append_json_string(out, std::string(1, value->type));
        if (value->type == type_both) {
            out += ",\"number\":";
            append_json_number(out, value->number);
        }
        out += ",\"text\":";
        append_json_string(out, page.to_utf8(value->text));
        out += "}";
    } else {
        out += page.to_utf8(value->text);
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return exit_success;
}

} // namespace

command add_project_command(CLI::App &app) {
    auto o = std::make_shared<project_options>();
    CLI::App *sub = app.add_subcommand("project", "Print one field of one record.");
    sub->add_option("FILE", o->file, "the table file")->required();
    sub->add_option("RECORD", o->record, "the record's number, from 1 (deleted records too)")->required();
    sub->add_option("FIELD", o->field, "the field's name (ten characters, case ignored)")->required();
    sub->add_flag("--json", o->json, "print a JSON object: type code, number (for type B) and text");
    sub->add_option("--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_project(*o); }};
}

} // namespace torvel::cli
