// The I/O hooks that hand shapelib a table from memory, and its two scans.
// shapelib 1.5's hooks carry no user pointer: the bytes to open are known
// only for the duration of DBFOpenLL, after which the open memory file
// holds them itself.
#include "dbf_shapelib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace torvel_bench {
namespace {

// An SAFile is an opaque pointer to shapelib; here it is a memory_file.
struct memory_file {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

struct opening {
    const std::string *name = nullptr;
    std::span<const std::uint8_t> bytes;
};
opening now_opening;

memory_file *as_memory(SAFile f) { return reinterpret_cast<memory_file *>(f); }

// Opens the table being opened for reading; every other name (the .cpg
// file shapelib looks for beside it, among others) does not exist.
SAFile memory_open(const char *name, const char *access) {
    const bool writing = std::strpbrk(access, "wa+") != nullptr;
    if (writing || !now_opening.name || *now_opening.name != name) return nullptr;
    return reinterpret_cast<SAFile>(new memory_file{now_opening.bytes, 0});
}

SAOffset memory_read(void *p, SAOffset size, SAOffset count, SAFile f) {
    memory_file *m = as_memory(f);
    const std::size_t left = m->at < m->bytes.size() ? m->bytes.size() - m->at : 0;
    const std::size_t n = size == 0 ? 0 : std::min<std::size_t>(count, left / size);
    std::memcpy(p, m->bytes.data() + m->at, n * size);
    m->at += n * size;
    return n;
}

SAOffset memory_write(void *, SAOffset, SAOffset, SAFile) { return 0; }

SAOffset memory_seek(SAFile f, SAOffset offset, int whence) {
    memory_file *m = as_memory(f);
    const std::size_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    m->at = base + offset; // SAOffset is unsigned: a step back wraps, as meant
    return 0;
}

SAOffset memory_tell(SAFile f) { return as_memory(f)->at; }

int memory_flush(SAFile) { return 0; }

int memory_close(SAFile f) {
    delete as_memory(f);
    return 0;
}

int memory_remove(const char *) { return -1; }

} // namespace

shapelib_table::shapelib_table(const std::string &name, std::span<const std::uint8_t> bytes) {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks); // keeps Error and Atof
    hooks.FOpen = memory_open;
    hooks.FRead = memory_read;
    hooks.FWrite = memory_write;
    hooks.FSeek = memory_seek;
    hooks.FTell = memory_tell;
    hooks.FFlush = memory_flush;
    hooks.FClose = memory_close;
    hooks.Remove = memory_remove;
    now_opening = {&name, bytes};
    handle_ = DBFOpenLL(name.c_str(), "rb", &hooks);
    now_opening = {};
    if (!handle_) throw std::runtime_error("shapelib cannot open " + name);
}

shapelib_table::~shapelib_table() { DBFClose(handle_); }

void shapelib_table::list_text(const char *field, const char *value, std::vector<std::int32_t> &out) const {
    out.clear();
    const int f = DBFGetFieldIndex(handle_, field);
    const int count = DBFGetRecordCount(handle_);
    for (int i = 0; i < count; ++i)
        if (!DBFIsRecordDeleted(handle_, i) && std::strcmp(DBFReadStringAttribute(handle_, i, f), value) == 0)
            out.push_back(i + 1);
}

void shapelib_table::list_number(const char *field, double value, std::vector<std::int32_t> &out) const {
    out.clear();
    const int f = DBFGetFieldIndex(handle_, field);
    const int count = DBFGetRecordCount(handle_);
    for (int i = 0; i < count; ++i)
        if (!DBFIsRecordDeleted(handle_, i) && DBFReadDoubleAttribute(handle_, i, f) == value) out.push_back(i + 1);
}

} // namespace torvel_bench
