// File services: the status query and what it refuses, and whole reads with
// injected errors and short reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/host/host.h"

namespace torvel::host {
namespace {

namespace fs = std::filesystem;

class HostFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("torvel_host_file_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "data.bin").string();
        std::ofstream(path, std::ios::binary) << std::string(1000, 'z');
    }
    void TearDown() override {
        clear_faults();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string path;
};

TEST_F(HostFile, StatusQuery) {
    std::int64_t size = -1;
    EXPECT_TRUE(file_size(path.c_str(), size));
    EXPECT_EQ(size, 1000);
    EXPECT_TRUE(file_size(dir.string().c_str(), size));
    EXPECT_EQ(size, 0) << "a directory has size 0";
    for (const std::string &refused :
         {(dir / "missing").string(), (dir / "dat?.bin").string(), (dir / "*.bin").string(),
          std::string("C:"), std::string("")}) {
        EXPECT_FALSE(file_size(refused.c_str(), size)) << refused;
    }
    EXPECT_FALSE(file_size(nullptr, size));
}

TEST_F(HostFile, WholeReadAndInjectedFailures) {
    char buffer[1000];
    const std::size_t open = file_open_count();

    file f = file_open_read(path.c_str());
    ASSERT_NE(f, file_error);
    EXPECT_EQ(file_open_count(), open + 1);
    EXPECT_EQ(file_read(f, buffer, 1000), 1000);
    EXPECT_EQ(buffer[999], 'z');
    file_close(f);
    EXPECT_EQ(file_open_count(), open);

    fail_after(fault::file_short_read, 0);
    f = file_open_read(path.c_str());
    EXPECT_EQ(file_read(f, buffer, 1000), 999);
    file_close(f);

    fail_after(fault::file_read, 0);
    f = file_open_read(path.c_str());
    EXPECT_EQ(file_read(f, buffer, 1000), -1);
    file_close(f);

    fail_after(fault::file_open, 0);
    EXPECT_EQ(file_open_read(path.c_str()), file_error);
    EXPECT_EQ(file_open_read((dir / "missing").string().c_str()), file_error);
    EXPECT_EQ(file_open_count(), open);
}

} // namespace
} // namespace torvel::host
