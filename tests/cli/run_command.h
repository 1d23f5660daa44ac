// Runs the torvel command as a user would, and collects what it wrote and
// how it ended.
#pragma once

#include <string>
#include <vector>

namespace torvel::test {

struct command_result {
    int status = -1; // the exit status; -1 when the command did not exit (a signal)
    std::string out;
    std::string err;
};

// Runs the built command with these arguments, standard input empty; its
// standard output goes to stdout_path when one is given (out stays empty).
command_result run_torvel(const std::vector<std::string> &args, const std::string &stdout_path = "");

} // namespace torvel::test
