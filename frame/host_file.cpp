// Files for the table cache: a status query for the size, and a read-only
// open, whole read and close, on POSIX calls.
#include "frame/file_name.h"
#include "frame/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvel::host {
namespace {

constinit std::size_t open_files = 0;

} // namespace

bool file_size(const char *name, std::int64_t &size) {
    if (fault_now(fault::file_status)) return false;
    if (!name || !designates_one_file(name)) return false;
    struct stat st {};
    if (::stat(name, &st) != 0) return false;
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    return true;
}

file file_open_read(const char *name) {
    if (fault_now(fault::file_open)) return file_error;
    int fd;
    do fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return file_error;
    ++open_files;
    return fd;
}

std::int64_t file_read(file f, void *buffer, std::uint32_t count) {
    if (fault_now(fault::file_read)) return -1;
    if (count > 0 && fault_now(fault::file_short_read)) --count;
    // The service reads everything asked in one call; the system may hand
    // it over in pieces.
    auto *at = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(f, at + done, count - static_cast<std::uint32_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

void file_close(file f) {
    if (f == file_error) return;
    ::close(f);
    --open_files;
}

std::size_t file_open_count() { return open_files; }

} // namespace torvel::host
