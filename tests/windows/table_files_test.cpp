// Table files on Windows: a table that another open holds without sharing
// reading cannot be read, and leaves its slot free and empty, while one that
// another program writes with sharing is read; a table once read is not held
// open; wildcard names that match a file, and device names, open nothing.
//
// The other opens are made here with CreateFileA: Windows decides sharing
// per open, so a handle of this process stands for one of another.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "dbf_fixture.h"

namespace torvel::test {
namespace {

class TableFiles : public DbfTest {
protected:
    // NAME of record 1, or "(failed)".
    static std::string first_name(const std::string &path) {
        char type = 0;
        double number = 0;
        char text[256] = {};
        return dbf_project(&type, &number, text, path.c_str(), 1, "NAME") >= 0 ? text : "(failed)";
    }
    std::string table(const std::string &file_name, const std::string &name) {
        return files.write(file_name, table_builder().field("NAME", 'C', 10).record({name}).build());
    }
};

struct other_open {
    const char *what;
    DWORD access;
    DWORD share;
    bool readable;
};

class TableFilesOpenElsewhere : public TableFiles, public ::testing::WithParamInterface<other_open> {};

TEST_P(TableFilesOpenElsewhere, IsReadWhenTheOtherOpenSharesReading) {
    const other_open o = GetParam();
    const std::string path = table("t.dbf", "Smith");
    const HANDLE other = CreateFileA(path.c_str(), o.access, o.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(first_name(path), o.readable ? "Smith" : "(failed)");
    EXPECT_EQ(used_slots(), o.readable ? 1u : 0u);
    if (!o.readable) EXPECT_EQ(dbf_slots[0].cached_name[0], '\0') << "the slot is left empty";
    expect_nothing_held();
    CloseHandle(other);
    empty_cache();
    EXPECT_EQ(first_name(path), "Smith") << "readable once the other open is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Opens, TableFilesOpenElsewhere,
    ::testing::Values(other_open{"ReaderSharingNothing", GENERIC_READ, 0, false},
                      other_open{"WriterSharingNothing", GENERIC_WRITE, 0, false},
                      other_open{"ReaderSharingOnlyWriting", GENERIC_READ, FILE_SHARE_WRITE, false},
                      other_open{"ReaderSharingReading", GENERIC_READ, FILE_SHARE_READ, true},
                      other_open{"WriterSharingReading", GENERIC_WRITE, FILE_SHARE_READ, true},
                      other_open{"WriterSharingBoth", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true}),
    [](const ::testing::TestParamInfo<other_open> &row) { return std::string(row.param.what); });

TEST_F(TableFiles, ATableOnceReadIsNotHeldOpen) {
    const std::string path = table("t.dbf", "Smith");
    ASSERT_EQ(first_name(path), "Smith");
    // Windows refuses to delete a file that is open anywhere.
    ASSERT_NE(DeleteFileA(path.c_str()), 0) << "error " << GetLastError();
    EXPECT_EQ(first_name(path), "Smith") << "the image in memory is still served";
}

TEST_F(TableFiles, WildcardsAndDevicesOpenNoFile) {
    table("t1.dbf", "Smith");
    const std::string names[] = {
        files.path("t?.dbf"), files.path("t*.dbf"), files.path("*"), files.path("t1.db?"), "NUL", "CON", "COM1"};
    for (const std::string &name : names) {
        // Armed so that an open that should not happen fails instead of
        // waiting on the console.
        host::fail_after(host::fault::file_open, 0);
        EXPECT_EQ(dbf_open(name.c_str()), -1) << name;
        EXPECT_EQ(fired(host::fault::file_open), 0u) << name;
        host::clear_faults();
    }
    expect_nothing_held();
}

} // namespace
} // namespace torvel::test
