// A table file of 2 GiB or more does not fit the cache's 32-bit image size:
// it is refused at once, before any memory object is asked for or the file
// opened, also when its size cut to 32 bits would be that of the small
// valid table it starts with. The files are sparse: they take no disk space.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "dbf_fixture.h"
#include "support/messages.h"
#include "torvel.h"

namespace torvel::test {
namespace {

namespace fs = std::filesystem;

// Peak resident memory of the process so far, in KiB.
long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

constexpr long allowed_growth_kib = 64 * 1024;

struct large_file {
    const char *name;
    std::uint64_t size;
};

void PrintTo(const large_file &file, std::ostream *out) { *out << file.name << ", " << file.size << " bytes"; }

const large_file large_files[] = {
    {"two_gibibytes", std::uint64_t{1} << 31},
    {"two_gibibytes_and_a_table", (std::uint64_t{1} << 31) + 65},
    {"four_gibibytes_and_a_table", (std::uint64_t{1} << 32) + 65},
};

class LargeFile : public DbfTest, public ::testing::WithParamInterface<large_file> {
protected:
    // The file: a valid table of 65 bytes and no records, then nothing up to
    // the size. Empty when the file system cannot hold it.
    std::string make() {
        const bytes head = table_builder().field("A", 'C', 1).build();
        EXPECT_EQ(head.size(), 65u);
        const std::string path = files.write(std::string(GetParam().name) + ".dbf", head);
        std::error_code error;
        fs::resize_file(path, GetParam().size, error);
        return error ? std::string() : path;
    }
    // Arms the faults that show an attempt to allocate or read. The file
    // is opened (it is judged by what was opened), and closed again.
    static void watch() {
        for (const host::fault kind : {host::fault::mem_alloc, host::fault::file_read}) host::fail_after(kind, 0);
    }
    void expect_untouched() const {
        EXPECT_EQ(fired(host::fault::mem_alloc), 0u) << "no memory object was asked for";
        EXPECT_EQ(fired(host::fault::file_read), 0u) << "nothing was read";
        EXPECT_EQ(host::file_open_count(), 0u) << "the file was closed";
    }
};

TEST_P(LargeFile, IsRefusedWithoutAllocatingOrReading) {
    const std::string path = make();
    if (path.empty()) GTEST_SKIP() << "the file system cannot hold a sparse file of this size";
    const long peak_before = peak_resident_kib();
    const message_log log;

    watch();
    char type = 0;
    double number = 0;
    char text[256];
    EXPECT_EQ(DBFPROJECT(&type, &number, text, path.c_str(), 1, "A"), -1);
    EXPECT_EQ(DBFSELECT(path.c_str(), 0, nullptr, 'C', 0, nullptr), -1) << "the 65-byte table would answer 0";
    expect_untouched();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(used_slots(), 0u);
    EXPECT_EQ(std::string(dbf_slots[0].cached_name), path) << "the name stays in its free slot";
    EXPECT_EQ(dbf_slots[0].image_size, 0);
    expect_nothing_held();
    EXPECT_LT(peak_resident_kib() - peak_before, allowed_growth_kib);
}

TEST_P(LargeFile, InAFullCacheEmptiesTheSmallestSlotAndStillReadsNothing) {
    const std::string path = make();
    if (path.empty()) GTEST_SKIP() << "the file system cannot hold a sparse file of this size";
    for (int i = 0; i < 4; ++i) {
        table_builder t;
        t.field("N", 'C', 4);
        for (int r = 0; r <= i; ++r) t.record({"r"});
        const std::string small = files.write("small" + std::to_string(i) + ".dbf", t.build());
        ASSERT_EQ(DBFSELECT(small.c_str(), 0, nullptr, 'C', 0, nullptr), 1);
    }
    watch();
    EXPECT_EQ(DBFSELECT(path.c_str(), 0, nullptr, 'C', 0, nullptr), -1);
    expect_untouched();
    EXPECT_EQ(used_slots(), 3u) << "the smallest image went first, as for any new name";
    EXPECT_EQ(std::string(dbf_slots[0].cached_name), path);
    expect_nothing_held();
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile, ::testing::ValuesIn(large_files),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace torvel::test
