// A table's name swapped for a FIFO while the library reads it: another
// thread keeps replacing the name, atomically, by a table and by a FIFO
// nobody writes to, while the client asks for the table again and again.
// Every answer must be the table's or a refusal, and no call may block:
// judging the name first and opening it afterwards would wait forever in
// open or read whenever the swap fell in between.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "dbf_fixture.h"
#include "torvel.h"

namespace torvel::test {
namespace {

constexpr int rounds = 400;

TEST_F(DbfTest, NameSwappedForAFifoNeverBlocksAQuery) {
    const std::string table = files.write("table.dbf", small_table());
    const std::string fifo = files.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = files.path("swapped.dbf");
    const std::string link = files.path("link");

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (bool to_fifo = false; !stop.load(std::memory_order_relaxed); to_fifo = !to_fifo) {
            std::remove(link.c_str());
            if (::symlink(to_fifo ? fifo.c_str() : table.c_str(), link.c_str()) == 0)
                std::rename(link.c_str(), name.c_str());
        }
    });

    // A call that blocks ends the process here, not the whole test run.
    ::alarm(60);
    int found = 0, refused = 0;
    for (int i = 0; i < rounds; ++i) {
        empty_cache();
        const std::int32_t r = DBFSELECT(name.c_str(), 0, "NAME", 'C', 0, "Brown");
        if (r == 3) ++found;
        else if (r == -1) ++refused;
        else ADD_FAILURE() << "answer " << r;
    }
    ::alarm(0);
    stop = true;
    swapper.join();
    EXPECT_EQ(found + refused, rounds);
    EXPECT_EQ(host::file_open_count(), 0u);
    std::printf("%d answers from the table, %d refusals\n", found, refused);
}

} // namespace
} // namespace torvel::test
