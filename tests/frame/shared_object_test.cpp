// The shared object as a client sees it: every export of the module
// definition can be found by name, and unloading it runs the unload routine,
// which reports a damaged heap segment of a root left registered.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "torvel.h"

namespace {

struct captured {
    std::vector<std::string> lines;
};

void capture(void *context, const char *caption, const char *text) {
    static_cast<captured *>(context)->lines.push_back(std::string(caption) + ": " + text);
}

class SharedObject : public ::testing::Test {
protected:
    void SetUp() override {
        lib = ::dlopen(TORVEL_SHARED_OBJECT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (lib) ::dlclose(lib);
    }
    template <typename F> F *find(const char *name) { return reinterpret_cast<F *>(::dlsym(lib, name)); }
    void *lib = nullptr;
};

TEST_F(SharedObject, EveryExportIsFoundByName) {
    for (const char *name : {TORVEL_EXPORT_NAMES}) EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(find<decltype(___EXPORTEDSTUB)>("___EXPORTEDSTUB")(), 0);
    EXPECT_EQ(::dlsym(lib, "lib_init"), nullptr);
}

TEST_F(SharedObject, UnloadAuditsAndReleasesWhatIsLeft) {
    captured seen;
    find<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(capture, &seen);
    const uint16_t root = find<decltype(TASKMEM_REGISTER)>("TASKMEM_REGISTER")();
    ASSERT_NE(root, 0);
    auto *malloc_ = find<decltype(TASKMEM_MALLOC)>("TASKMEM_MALLOC");
    auto *a = static_cast<unsigned char *>(malloc_(root, 8));
    ASSERT_NE(malloc_(root, 8), nullptr);
    // Past a's tail guard lies the facility's word of the next block.
    a[8 + 4] = 0xFF;
    a[8 + 5] = 0xFF;

    ::dlclose(lib);
    lib = nullptr;
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Taskmem Test Error Message: Heap 0, Segment 1, Refused 65024: Heap Bad Node");
}

TEST_F(SharedObject, UnloadRoutineCanBeCalledTwice) {
    auto *wep = find<decltype(WEP)>("WEP");
    const uint16_t root = find<decltype(TASKMEM_REGISTER)>("TASKMEM_REGISTER")();
    ASSERT_NE(find<decltype(TASKMEM_MALLOC)>("TASKMEM_MALLOC")(root, 100), nullptr);
    EXPECT_EQ(wep(0), 1);
    EXPECT_EQ(wep(-7), 1);
    captured seen;
    find<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(capture, &seen);
    find<decltype(TASKMEM_UNREGISTER)>("TASKMEM_UNREGISTER")(root);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Task Memory Error Message: Invalid root passed to taskmem_unregister()");
    find<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(nullptr, nullptr);
}

} // namespace
