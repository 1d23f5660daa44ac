// Reading back what the command wrote to a file, on every platform.
#include <fstream>
#include <sstream>

#include "run_command.h"

namespace torvel::test {

std::string read_whole_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace torvel::test
