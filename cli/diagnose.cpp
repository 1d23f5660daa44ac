// Telling the causes of a refusal apart with stat and open, so that the
// message says what the user can do about it. The limits on names and sizes
// are the library's file service's; they are restated here only to be
// named in messages.
#include "cli/diagnose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cli/command.h"

namespace torvel::cli {
namespace {

constexpr std::size_t longest_name = 254;
constexpr auto largest_file = std::numeric_limits<std::int32_t>::max();

std::string system_error(int error) { return std::string("cannot be read: ") + std::strerror(error); }

} // namespace

std::optional<std::string> unreadable_reason(const std::string &file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : system_error(errno);
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return system_error(errno);
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> unloadable_reason(const std::string &file) {
    // The library's file service takes these for wildcards.
    if (file.find_first_of("?*") != std::string::npos) return "the library opens no file whose name holds '?' or '*'";
    if (file.size() > longest_name) return "the library opens no file whose name is longer than 254 bytes";
    if (file.size() == 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':')
        return "the library takes a name like '" + file + "' for a whole drive";
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 && status.st_size > largest_file)
        return "the library reads no file of 2 GiB or more";
    return std::nullopt;
}

std::string table_refusal_reason(const std::string &file) {
    if (auto reason = unreadable_reason(file)) return *reason;
    if (auto reason = unloadable_reason(file)) return *reason;
    return "not a table this library accepts: run 'torvel check " + file + "' for the reason";
}

void fail_on_table(const std::string &file) { throw table_failure(file + ": " + table_refusal_reason(file)); }

} // namespace torvel::cli
