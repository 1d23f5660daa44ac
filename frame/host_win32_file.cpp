// Files for the table cache on Windows: GetFileAttributesExA as the status
// query for the size, and KERNEL's _lopen (OF_READ), _hread and _lclose.
//
// _lopen with OF_READ opens in compatibility mode, which Win32 maps to
// sharing reads and writes: a file that another program has open for
// writing can still be read, one that it holds without sharing cannot.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <cstring>

#include "frame/file_name.h"
#include "frame/host.h"

namespace torvel::host {

static_assert(file_error == HFILE_ERROR);

namespace {

constinit std::size_t open_files = 0;

constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

} // namespace

bool file_size(const char *name, std::int64_t &size) {
    if (fault_now(fault::file_status)) return false;
    if (!name || !designates_one_file(name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return false;
    size = (data.dwFileAttributes & not_a_file)
               ? 0
               : static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    return true;
}

file file_open_read(const char *name) {
    if (fault_now(fault::file_open)) return file_error;
    const HFILE f = _lopen(name, OF_READ);
    if (f == HFILE_ERROR) return file_error;
    ++open_files;
    return f;
}

std::int64_t file_read(file f, void *buffer, std::uint32_t count) {
    if (fault_now(fault::file_read)) return -1;
    if (count > 0 && fault_now(fault::file_short_read)) --count;
    // One _hread takes the whole image; only a count beyond what a long
    // holds needs a second.
    auto *at = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::uint32_t rest = count - static_cast<std::uint32_t>(done);
        const long n = _hread(f, at + done, static_cast<long>(rest < LONG_MAX ? rest : LONG_MAX));
        if (n == HFILE_ERROR) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

void file_close(file f) {
    if (f == file_error) return;
    _lclose(f);
    --open_files;
}

std::size_t file_open_count() { return open_files; }

} // namespace torvel::host
