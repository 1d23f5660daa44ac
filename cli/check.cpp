// torvel check FILE: whether the library accepts the table and, if not, the
// rule it breaks; then a summary of the header and a table of the fields,
// read from the file's own bytes and bounded by them.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/diagnose.h"
#include "cli/finding.h"
#include "cli/library.h"
#include "cli/table_header.h"

namespace torvel::cli {
namespace {

// Files larger than this are not read whole; the library refuses them too.
constexpr std::size_t largest_image = 0x7FFFFFFF;

struct check_options {
    std::string file;
};

// Field names and type letters may hold any byte: shown as \xNN unless
// printable ASCII.
std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        }
    }
    return out;
}

const char *version_meaning(std::uint8_t version) {
    switch (version) {
    case 0x03: return "dBASE, no memo file";
    case 0x83: return "dBASE III with memo file";
    case 0x8B: return "dBASE IV with memo file";
    case 0xF5: return "FoxPro with memo file";
    default: return "not a version the library accepts";
    }
}

// The iconv name of a code page byte, for the usual language drivers.
const char *code_page_name(std::uint8_t id) {
    switch (id) {
    case 0x01: return "CP437";
    case 0x02: return "CP850";
    case 0x03: return "CP1252";
    case 0x57: return "CP1252";
    case 0x64: return "CP852";
    case 0x65: return "CP866";
    case 0x66: return "CP865";
    case 0x67: return "CP861";
    case 0xC8: return "CP1250";
    case 0xC9: return "CP1251";
    case 0xCA: return "CP1254";
    case 0xCB: return "CP1253";
    default: return nullptr;
    }
}

void print_summary(const table_header &h, std::size_t file_size) {
    std::printf("header\n");
    std::printf("  version         0x%02X (%s)\n", h.version, version_meaning(h.version));
    std::printf("  last update     %04d-%02d-%02d (year byte %u)\n", 1900 + h.year, h.month, h.day, h.year);
    std::printf("  record count    %" PRIu32 "\n", h.record_count);
    std::printf("  header length   %u\n", h.header_length);
    std::printf("  record length   %u\n", h.record_length);
    if (const char *name = code_page_name(h.code_page))
        std::printf("  code page byte  0x%02X (%s: try --encoding %s)\n", h.code_page, name, name);
    else
        std::printf("  code page byte  0x%02X%s\n", h.code_page, h.code_page == 0 ? " (not set)" : "");
    std::printf("  file size       %zu bytes\n", file_size);

    std::printf("fields\n");
    std::printf("  %5s  %-10s  %-4s  %10s  %6s  %8s\n", "#", "name", "type", "offset", "length", "decimals");
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        const field_descriptor &f = h.fields[i];
        std::printf("  %5zu  %-10s  %-4s  %10" PRIu32 "  %6u  %8u\n", i + 1, printable(f.name).c_str(),
                    printable(std::string(1, static_cast<char>(f.type))).c_str(), f.offset, f.length, f.decimals);
    }
    if (h.fields.size() < h.declared_fields)
        std::printf("  (%zu more field descriptors lie past the end of the file)\n",
                    h.declared_fields - h.fields.size());
}

int run_check(const check_options &o) {
    if (const auto reason = unreadable_reason(o.file)) throw table_failure(o.file + ": " + *reason);
    struct stat status {};
    const bool too_large = ::stat(o.file.c_str(), &status) == 0 &&
                           static_cast<std::uint64_t>(status.st_size) > largest_image;
    const auto bytes = read_file_start(o.file, too_large ? header_size_limit : largest_image);
    if (!bytes) fail_on_table(o.file);

    const bool accepted = table_accepted(o.file);
    if (accepted) {
        std::printf("%s: accepted\n", o.file.c_str());
    } else {
        std::optional<std::string> why = unloadable_reason(o.file);
        if (!why) why = explain_refusal(*bytes);
        if (!why) why = "the library could not load it, although its contents pass every rule";
        std::printf("%s: refused: %s\n", o.file.c_str(), why->c_str());
    }

    if (const auto header = parse_table_header(*bytes))
        print_summary(*header, too_large ? static_cast<std::size_t>(status.st_size) : bytes->size());
    else
        std::printf("header\n  the file holds %zu bytes, fewer than the 32 of a header\n", bytes->size());
    return accepted ? exit_success : exit_failure;
}

} // namespace

command add_check_command(CLI::App &app) {
    auto o = std::make_shared<check_options>();
    CLI::App *sub = app.add_subcommand(
        "check", "Tell whether the library accepts the table, and if not which rule it breaks; "
                 "then summarise its header and fields.");
    sub->add_option("FILE", o->file, "the table file")->required();
    return {sub, [o] { return run_check(*o); }};
}

} // namespace torvel::cli
