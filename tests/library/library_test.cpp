// The library as a client sees it, the shared object and the DLL alike:
// every export of the module definition is found by name and nothing else
// is; unloading runs the unload routine, which reports a damaged heap
// segment of a root left registered and releases the root; nothing survives
// into the next load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader.h"
#include "torvel.h"

namespace {

struct captured {
    std::vector<std::string> lines;
};

void capture(void *context, const char *caption, const char *text) {
    static_cast<captured *>(context)->lines.push_back(std::string(caption) + ": " + text);
}

class Library : public ::testing::Test {
protected:
    void SetUp() override { load(); }
    void TearDown() override {
        if (lib.is_open()) {
            // Nothing left for the unload to report to a handler that is gone.
            set_handler(capture, &ignored);
            lib.close();
        }
    }
    void load() { ASSERT_TRUE(lib.open(TORVEL_LIBRARY)) << lib.why(); }
    void unload() { ASSERT_TRUE(lib.close()); }
    void set_handler(TORVEL_MESSAGE_HANDLER handler, void *context) {
        lib.function<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(handler, context);
    }
    uint16_t register_root() { return lib.function<decltype(TASKMEM_REGISTER)>("TASKMEM_REGISTER")(); }
    void unregister_root(uint16_t root) { lib.function<decltype(TASKMEM_UNREGISTER)>("TASKMEM_UNREGISTER")(root); }
    void *malloc_block(uint16_t root, uint16_t size) {
        return lib.function<decltype(TASKMEM_MALLOC)>("TASKMEM_MALLOC")(root, size);
    }

    torvel::testing::loaded_library lib;
    captured ignored;
};

TEST_F(Library, EveryExportIsFoundByNameAndNothingElse) {
    for (const char *name : {TORVEL_EXPORT_NAMES}) EXPECT_NE(lib.symbol(name), nullptr) << name;
    EXPECT_EQ(lib.function<decltype(___EXPORTEDSTUB)>("___EXPORTEDSTUB")(), 0);
    for (const char *internal : {"lib_init", "entry_routine", "taskmem_malloc", "dbf_open"})
        EXPECT_EQ(lib.symbol(internal), nullptr) << internal;
}

TEST_F(Library, UnloadAuditsAndReleasesWhatIsLeft) {
    captured seen;
    set_handler(capture, &seen);
    const uint16_t root = register_root();
    ASSERT_NE(root, 0);
    auto *a = static_cast<unsigned char *>(malloc_block(root, 8));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(malloc_block(root, 8), nullptr);
    // Past a's tail guard lies the facility's word of the next block.
    a[8 + 4] = 0xFF;
    a[8 + 5] = 0xFF;

    unload();
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Taskmem Test Error Message: Heap 0, Segment 1, Refused 65024: Heap Bad Node");
}

TEST_F(Library, UnloadRoutineCanBeCalledTwice) {
    auto *wep = lib.function<decltype(WEP)>("WEP");
    const uint16_t root = register_root();
    ASSERT_NE(malloc_block(root, 100), nullptr);
    EXPECT_EQ(wep(0), 1);
    EXPECT_EQ(wep(-7), 1);
    captured seen;
    set_handler(capture, &seen);
    unregister_root(root);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Task Memory Error Message: Invalid root passed to taskmem_unregister()");
}

TEST_F(Library, NothingSurvivesIntoTheNextLoad) {
    const uint16_t root = register_root();
    ASSERT_NE(root, 0);
    unload();
    load();
    captured seen;
    set_handler(capture, &seen);
    unregister_root(root);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Task Memory Error Message: Invalid root passed to taskmem_unregister()");
}

} // namespace
