// Loading: the entry routine and lib_init, and the stub export.
#include <gtest/gtest.h>

#include "frame/load.h"
#include "taskmem/taskmem.h"
#include "torvel.h"

namespace torvel {
namespace {

TEST(Load, LibInitEmptiesTheRootListAndSucceedsForAnyHeapSize) {
    for (std::uint16_t heap_size : {std::uint16_t{0}, local_heap_size}) {
        EXPECT_EQ(entry_routine(0, 0, heap_size, nullptr), 1);
        EXPECT_EQ(lib_init(0, 0, heap_size, nullptr), 1);
        EXPECT_EQ(root_list, 0);
    }
}

TEST(Load, StubReturnsZeroInEveryState) {
    EXPECT_EQ(___EXPORTEDSTUB(), 0);
    const std::uint16_t root = TASKMEM_REGISTER();
    EXPECT_EQ(___EXPORTEDSTUB(), 0);
    TASKMEM_UNREGISTER(root);
    EXPECT_EQ(___EXPORTEDSTUB(), 0);
}

} // namespace
} // namespace torvel
