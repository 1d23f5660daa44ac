// Standard input saved whole into a temporary file that lives as long as
// the command, so that the library and check can read it like any table.
#include "cli/table_input.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/system.h"

namespace torvel::cli {
namespace {

std::string save_standard_input() {
    const std::string path = make_temporary_file(".dbf");
    const auto close = [](std::FILE *f) { std::fclose(f); };
    std::unique_ptr<std::FILE, decltype(close)> out(std::fopen(path.c_str(), "wb"), close);
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) != 0)
        if (std::fwrite(buffer, 1, got, out.get()) != got)
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    if (std::ferror(stdin))
        throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
    if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return path;
}

} // namespace

CLI::Option *accept_standard_input(CLI::Option *file) {
    // Read once, however many times the parser looks at the value.
    auto saved = std::make_shared<std::string>();
    return file->transform(
        [saved](std::string name) {
            if (name != "-") return name;
            if (saved->empty()) *saved = save_standard_input();
            return *saved;
        },
        "", "");
}

} // namespace torvel::cli
