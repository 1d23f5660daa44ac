// torvel check FILE: whether the command reads the table (with field
// offsets derived from the lengths, or with --strict by the library's
// default rules) and, if not, the rule it breaks; then whether a caller of
// the library with the default rules is refused, and why; then a summary
// of the header and a table of the fields, read from the file's own bytes
// and bounded by them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/table_file.h"
#include "cli/finding.h"
#include "cli/library.h"
#include "cli/table_header.h"
#include "cli/table_input.h"

namespace torvel::cli {
namespace {

// Files larger than this are not read whole; the library refuses them too.
constexpr std::size_t largest_image = static_cast<std::size_t>(max_image_size);

struct check_options {
    std::string file;
    bool strict = false;
    std::string encoding;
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

// Whether the first bytes are those of a table at all, so that a file that
// is none (a text file, say) does not have its bytes listed as made-up
// fields: a version byte of the dBASE family, and a header length that
// fits whole descriptors, or a header that ends in 0x0D after whole
// descriptors or reaches past the end of the file.
bool looks_like_a_table(const table_header &h, std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t family[] = {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x32,
                                              0x83, 0x8B, 0x8E, 0xCB, 0xE5, 0xF5, 0xFB};
    if (std::find(std::begin(family), std::end(family), h.version) == std::end(family)) return false;
    if (h.header_length < empty_header_length) return false;
    if ((h.header_length - empty_header_length) % descriptor_size == 0 || h.header_length > bytes.size()) return true;
    for (std::size_t end = header_size + descriptor_size; end < h.header_length; end += descriptor_size)
        if (bytes[end] == header_terminator_mark) return true;
    return false;
}

void print_summary(const table_header &h, std::size_t file_size, const encoding_choice &encoding,
                   std::uint32_t options) {
    std::printf("header\n");
    std::printf("  version         0x%02X (%s)\n", h.version, version_meaning(h.version));
    std::printf("  last update     %04d-%02d-%02d (year byte %u)\n", 1900 + h.year, h.month, h.day, h.year);
    std::printf("  record count    %" PRIu32 "\n", h.record_count);
    std::printf("  header length   %u\n", h.header_length);
    std::printf("  record length   %u\n", h.record_length);
    if (const char *name = language_driver_encoding(h.code_page))
        std::printf("  code page byte  0x%02X (%s)\n", h.code_page, name);
    else std::printf("  code page byte  0x%02X%s\n", h.code_page, h.code_page == 0 ? " (not set)" : "");
    std::printf("  text read as    %s (from %s)\n", printable(encoding.name).c_str(),
                printable(encoding.source).c_str());
    std::printf("  file size       %zu bytes\n", file_size);

    std::printf("fields\n");
    const bool derived = options & table_derive_offsets;
    std::printf("  %5s  %-10s  %-4s  %10s  %6s  %8s%s\n", "#", "name", "type", "offset", "length", "decimals",
                derived ? "  stored offset" : "");
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        const field_descriptor &f = h.fields[i];
        std::printf("  %5zu  %-10s  %-4s  %10" PRIu32 "  %6u  %8u", i + 1, printable(f.name).c_str(),
                    printable(std::string(1, static_cast<char>(f.type))).c_str(), f.offset_under(options), f.length,
                    f.decimals);
        if (derived) std::printf("  %13" PRIu32, f.offset);
        std::printf("\n");
    }
    if (h.fields.size() < h.declared_fields)
        std::printf("  (%zu more field descriptors lie past the end of the file)\n",
                    h.declared_fields - h.fields.size());
}

// The verdict of the library under the options: "accepted" or
// "refused: <why>".
std::string verdict(const std::string &file, std::span<const std::uint8_t> bytes, bool strict) {
    const std::uint32_t options = use_table_rules(strict);
    if (table_accepted(file)) return "accepted";
    std::optional<std::string> why = unloadable_reason(file);
    if (!why) why = explain_refusal(bytes, options);
    if (!why) why = "the library could not load it, although its contents pass every rule";
    return "refused: " + *why;
}

int run_check(const check_options &o) {
    const std::string shown = shown_name(o.file);
    if (const auto reason = unreadable_reason(o.file)) throw table_failure(shown + ": " + *reason);
    const table_file file(o.file);
    const bool too_large = file.size() > largest_image;
    const auto bytes = read_file_start(o.file, too_large ? max_header_length : largest_image);
    if (!bytes) fail_on_table(o.file, true);

    // How the command reads the table, then, unless that was the default
    // rules already, how a caller of the library with those rules fares.
    const std::string command_verdict = verdict(o.file, *bytes, o.strict);
    const bool accepted = command_verdict == "accepted";
    std::printf("%s: %s\n", shown.c_str(), command_verdict.c_str());
    if (!o.strict) std::printf("with the library's default rules: %s\n", verdict(o.file, *bytes, true).c_str());
    const std::uint32_t options = use_table_rules(o.strict);

    const auto header = parse_table_header(*bytes);
    if (!header) {
        std::printf("header\n  the file holds %zu bytes, fewer than the 32 of a header\n", bytes->size());
    } else if (!looks_like_a_table(*header, *bytes)) {
        std::printf("%s: not a dBASE table: no header or fields to show\n", shown.c_str());
    } else {
        const encoding_choice encoding = choose_encoding(o.file, header->code_page, o.encoding);
        print_summary(*header, too_large ? static_cast<std::size_t>(file.size()) : bytes->size(), encoding, options);
    }
    return accepted ? exit_success : exit_failure;
}

} // namespace

command add_check_command(CLI::App &app) {
    auto o = std::make_shared<check_options>();
    CLI::App *sub =
        app.add_subcommand("check", "Tell whether the library accepts the table, and if not which rule it breaks; "
                                    "then summarise its header and fields.");
    accept_standard_input(sub->add_option("FILE", o->file, "the table file; - reads it from standard input"))
        ->required();
    sub->add_flag("--strict", o->strict, strict_help);
    sub->add_option("-e,--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_check(*o); }};
}

} // namespace torvel::cli
