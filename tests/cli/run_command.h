// Runs the torvel command as a user would, and collects what it wrote and
// how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvel::test {

struct command_result {
    int status = -1; // the exit status; -1 when the command did not exit (a signal)
    std::string out;
    std::string err;
};

struct run_options {
    std::string stdout_path; // standard output goes there (out stays empty)
    std::string stdin_path; // standard input comes from there; else empty
    bool stderr_terminal = false; // standard error is a terminal (POSIX only)
};

// The whole of a file the command wrote (empty when there is none).
std::string read_whole_file(const std::filesystem::path &path);

// Runs the built command with these arguments.
command_result run_torvel(const std::vector<std::string> &args, const run_options &options);
inline command_result run_torvel(const std::vector<std::string> &args, const std::string &stdout_path = "") {
    return run_torvel(args, run_options{stdout_path, "", false});
}

} // namespace torvel::test
