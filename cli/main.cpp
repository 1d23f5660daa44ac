// The torvel command: table queries on the command line, answered by
// libtorvel.so. This file holds the top-level parser and turns every way a
// run can end into its exit status.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/library.h"

namespace {

using namespace torvel::cli;

int report(const char *what, int status) {
    std::fprintf(stderr, "torvel: %s\n", what);
    return status;
}

int run(int argc, char **argv) {
    CLI::App app{"Queries dBASE tables through the TORVEL library.", "torvel"};
    app.set_version_flag("--version", "torvel " TORVEL_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 the table cannot be used or select found nothing, "
               "2 a usage error.\nRun 'torvel COMMAND --help' for the options of a command.");

    const std::vector<command> commands = {add_project_command(app), add_select_command(app),
                                           add_check_command(app), add_dump_command(app)};
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e);
        return status == exit_success ? exit_success : exit_usage;
    }

    show_library_messages();
    for (const command &c : commands)
        if (c.parser->parsed()) return c.run();
    return exit_usage; // require_subcommand(1) makes this unreachable
}

} // namespace

int main(int argc, char **argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const usage_error &e) {
        status = report(e.what(), exit_usage);
    } catch (const table_failure &e) {
        status = report(e.what(), exit_failure);
    } catch (const std::exception &e) {
        status = report(e.what(), exit_failure);
    }
    // Output lost to a full disk must not pass for success.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == exit_success) {
        const std::string what = std::string("cannot write the output: ") + std::strerror(errno);
        status = report(what.c_str(), exit_failure);
    }
    return status;
}
