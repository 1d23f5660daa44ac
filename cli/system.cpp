// The command's operating system calls, POSIX and Windows side by side:
// terminals, standard streams, temporary files and table files
// (table_file.h). On Windows this file also holds the iconv calls of
// win32/iconv.h, made from the system's code page conversions, since MinGW
// has no iconv.
#include "cli/system.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>

#include "cli/win32/iconv.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/table_file.h"

namespace torvel::cli {
namespace {

// Temporary files made by this run, removed at its end.
class temporary_files {
public:
    ~temporary_files() {
        std::error_code ignored;
        for (const std::filesystem::path &p : made_) std::filesystem::remove(p, ignored);
    }
    void add(std::filesystem::path p) { made_.push_back(std::move(p)); }

private:
    std::vector<std::filesystem::path> made_;
};

temporary_files &made_files() {
    static temporary_files files;
    return files;
}

// Creates the file, failing when it exists; true when made.
bool create_new(const std::filesystem::path &p) {
#ifdef _WIN32
    const int fd = ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    ::_close(fd);
#else
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
#endif
    return true;
}

} // namespace

bool is_terminal(std::FILE *stream) {
#ifdef _WIN32
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void use_binary_standard_streams() {
#ifdef _WIN32
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

std::string make_temporary_file(const std::string &suffix) {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) throw std::runtime_error("no temporary directory: " + error.message());
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p = dir / ("torvel-" + std::to_string(random() % 1000000000u) + suffix);
        if (!create_new(p)) continue;
        made_files().add(p);
        return p.string();
    }
    throw std::runtime_error("cannot make a temporary file in " + dir.string());
}

// ---- Table files -------------------------------------------------------------------

#ifdef _WIN32
namespace {

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    default: return EIO;
    }
}

HANDLE handle_of(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

} // namespace

table_file::table_file(const std::string &path) {
    // A directory or a device name (CON, NUL) is judged before it is
    // opened: opening a device could wait.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error_ = errno_of(::GetLastError());
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        directory_ = true;
        return;
    }
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = errno_of(::GetLastError());
        return;
    }
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
        ::CloseHandle(h);
        return;
    }
    fd_ = reinterpret_cast<std::intptr_t>(h);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

table_file::~table_file() {
    if (is_open()) ::CloseHandle(handle_of(fd_));
}

std::optional<std::size_t> table_file::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!is_open()) return std::nullopt;
    std::size_t done = 0;
    while (done < out.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const std::size_t left = out.size() - done;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(handle_of(fd_), out.data() + done, want, &got, &at))
            return ::GetLastError() == ERROR_HANDLE_EOF ? std::optional<std::size_t>(done) : std::nullopt;
        if (got == 0) break;
        done += got;
    }
    return done;
}
#else
table_file::table_file(const std::string &path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        directory_ = S_ISDIR(st.st_mode);
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

table_file::~table_file() {
    if (is_open()) ::close(static_cast<int>(fd_));
}

std::optional<std::size_t> table_file::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!is_open()) return std::nullopt;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(static_cast<int>(fd_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}
#endif

} // namespace torvel::cli

#ifdef _WIN32
// ---- iconv on the Windows code page conversions -------------------------------------
// A descriptor converts between two code pages, one character at a time:
// the character's bytes to UTF-16 with MultiByteToWideChar, then to the
// target with WideCharToMultiByte. Both refuse what they cannot convert
// exactly (no best-fit substitutes), which iconv reports as EILSEQ.
namespace {

struct conversion {
    UINT from;
    UINT to;
};

// Code page numbers for the names the command is given: CPnnn, WINDOWS-nnn,
// IBMnnn, UTF-8 and the ISO 8859 parts, any case.
UINT code_page_number(const char *name) {
    std::string n;
    for (const char *c = name; *c; ++c) n += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
    if (n == "UTF-8" || n == "UTF8") return CP_UTF8;
    if (n == "ASCII" || n == "US-ASCII") return 20127;
    if (n == "LATIN1" || n == "L1") return 28591;
    static const char *const prefixes[] = {"CP", "WINDOWS-", "IBM", "MS-DOS-", "ISO-8859-", "ISO8859-"};
    for (const char *prefix : prefixes) {
        const std::size_t length = std::strlen(prefix);
        if (n.compare(0, length, prefix) != 0 || n.size() == length || n.size() > length + 5) continue;
        unsigned number = 0;
        for (std::size_t i = length; i < n.size(); ++i) {
            if (n[i] < '0' || n[i] > '9') return 0;
            number = number * 10 + static_cast<unsigned>(n[i] - '0');
        }
        if (prefix[0] == 'I' && prefix[1] == 'S') return number >= 1 && number <= 16 ? 28590 + number : 0;
        return number;
    }
    return 0;
}

// Bytes of the character that starts at lead in code page cp (1 to 4), as
// far as the lead byte tells.
std::size_t character_length(UINT cp, unsigned char lead) {
    if (cp == CP_UTF8) {
        if (lead < 0xC0) return 1;
        if (lead < 0xE0) return 2;
        if (lead < 0xF0) return 3;
        return 4;
    }
    return ::IsDBCSLeadByteEx(cp, lead) ? 2 : 1;
}

// Windows gives the bytes that a code page leaves undefined (0x81 of
// CP1252) the C1 control of the same number, where iconv refuses them. No
// other byte of a single-byte code page above 0x7F means a C1 control,
// except in the ISO 8859 parts, which define them so.
bool undefined_in(UINT cp, unsigned char byte, wchar_t converted) {
    const bool iso_8859 = cp >= 28591 && cp <= 28606;
    return cp != CP_UTF8 && !iso_8859 && byte >= 0x80 && converted >= 0x80 && converted <= 0x9F;
}

} // namespace

extern "C" iconv_t iconv_open(const char *to_code, const char *from_code) {
    const UINT to = code_page_number(to_code), from = code_page_number(from_code);
    CPINFO info;
    if (to == 0 || from == 0 || (to != CP_UTF8 && !::GetCPInfo(to, &info)) ||
        (from != CP_UTF8 && !::GetCPInfo(from, &info))) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new conversion{from, to};
}

extern "C" int iconv_close(iconv_t cd) {
    delete static_cast<conversion *>(cd);
    return 0;
}

extern "C" std::size_t iconv(iconv_t cd, char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
    constexpr auto failed = static_cast<std::size_t>(-1);
    // No shift states: resetting and flushing have nothing to do.
    if (!in || !*in) return 0;
    const conversion &c = *static_cast<conversion *>(cd);
    while (*in_left != 0) {
        const std::size_t length = character_length(c.from, static_cast<unsigned char>(**in));
        if (length > *in_left) {
            errno = EINVAL;
            return failed;
        }
        wchar_t wide[2];
        const int units = ::MultiByteToWideChar(c.from, MB_ERR_INVALID_CHARS, *in, static_cast<int>(length), wide, 2);
        if (units <= 0 || undefined_in(c.from, static_cast<unsigned char>(**in), wide[0])) {
            errno = EILSEQ;
            return failed;
        }
        char bytes[8];
        BOOL defaulted = FALSE;
        // The UTF code pages take no default-character arguments.
        const bool utf = c.to == CP_UTF8;
        const int written = ::WideCharToMultiByte(c.to, utf ? 0 : WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                                  sizeof bytes, nullptr, utf ? nullptr : &defaulted);
        if (written <= 0 || defaulted) {
            errno = EILSEQ;
            return failed;
        }
        if (static_cast<std::size_t>(written) > *out_left) {
            errno = E2BIG;
            return failed;
        }
        std::memcpy(*out, bytes, static_cast<std::size_t>(written));
        *out += written;
        *out_left -= static_cast<std::size_t>(written);
        *in += length;
        *in_left -= length;
    }
    return 0;
}
#endif
