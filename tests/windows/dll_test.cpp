// TORVEL.DLL as a program loads it with LoadLibrary and lets it go with
// FreeLibrary: freeing it runs WEP, which reports a damaged heap segment of
// a root left registered and releases the root; nothing survives into the
// next load; on x86 every export removes its own arguments from the stack.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

class Dll : public ::testing::Test {
protected:
    void SetUp() override { load(); }
    void TearDown() override {
        if (lib) {
            // Nothing left for the unload to report to a handler that is gone.
            find<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(capture, &ignored);
            FreeLibrary(lib);
        }
    }
    void load() {
        lib = LoadLibraryA("TORVEL.DLL");
        ASSERT_NE(lib, nullptr) << "error " << GetLastError();
    }
    void unload() {
        ASSERT_NE(FreeLibrary(lib), 0);
        lib = nullptr;
    }
    template <typename F> F *find(const char *name) {
        return reinterpret_cast<F *>(reinterpret_cast<void *>(GetProcAddress(lib, name)));
    }
    HMODULE lib = nullptr;
    captured ignored;
};

TEST_F(Dll, UnloadAuditsAndReleasesWhatIsLeft) {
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

    unload();
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Taskmem Test Error Message: Heap 0, Segment 1, Refused 65024: Heap Bad Node");
}

TEST_F(Dll, UnloadRoutineCanBeCalledTwice) {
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
}

TEST_F(Dll, NothingSurvivesIntoTheNextLoad) {
    const uint16_t root = find<decltype(TASKMEM_REGISTER)>("TASKMEM_REGISTER")();
    ASSERT_NE(root, 0);
    unload();
    load();
    captured seen;
    find<decltype(TORVEL_SET_MESSAGE_HANDLER)>("TORVEL_SET_MESSAGE_HANDLER")(capture, &seen);
    find<decltype(TASKMEM_UNREGISTER)>("TASKMEM_UNREGISTER")(root);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "Task Memory Error Message: Invalid root passed to taskmem_unregister()");
}

#if defined(__i386__)

// Pushes count words of args (the last one first, so that args[0] lies
// nearest the return address), calls fn, and answers how many bytes of them
// are still on the stack when it returns: 0 when the callee removed them.
unsigned left_on_stack(FARPROC fn, const DWORD *args, unsigned count) {
    unsigned left;
    __asm__ volatile(
        "mov %%esp, %%edi\n\t"
        "1:\n\t"
        "test %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "dec %%ecx\n\t"
        "push (%%esi,%%ecx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%ebx\n\t"
        "mov %%edi, %%eax\n\t"
        "sub %%esp, %%eax\n\t"
        "mov %%edi, %%esp\n\t"
        : "=a"(left), "+c"(count)
        : "S"(args), "b"(fn)
        : "edx", "edi", "memory", "cc");
    return left;
}

struct stack_case {
    const char *name;
    std::vector<DWORD> args; // as the caller pushes them, in source order
};

TEST_F(Dll, EveryExportRemovesItsArgumentsOnX86) {
    captured seen;
    const DWORD none = 0;
    const auto handler = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(&capture));
    const auto context = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(&seen));
    // Harmless arguments: no root, null pointers, a number of 0.0 in two
    // words; what the calls answer plays no part here.
    const stack_case cases[] = {
        {"TORVEL_SET_MESSAGE_HANDLER", {handler, context}},
        {"WEP", {none}},
        {"TASKMEM_CALLOC", {none, none, none}},
        {"TASKMEM_UNREGISTER", {none}},
        {"TASKMEM_MALLOC", {none, none}},
        {"TASKMEM_STRDUP", {none, none}},
        {"___EXPORTEDSTUB", {}},
        {"TASKMEM_MSIZE", {none, none}},
        {"DBFSELECT", {none, none, none, none, none, none, none}},
        {"TASKMEM_REALLOC", {none, none, none}},
        {"TASKMEM_FREE", {none, none}},
        {"TASKMEM_REGISTER", {}},
        {"DBFPROJECT", {none, none, none, none, none, none}},
    };
    for (const stack_case &c : cases) {
        const FARPROC fn = GetProcAddress(lib, c.name);
        ASSERT_NE(fn, nullptr) << c.name;
        EXPECT_EQ(left_on_stack(fn, c.args.data(), static_cast<unsigned>(c.args.size())), 0u) << c.name;
    }
    EXPECT_FALSE(seen.lines.empty()) << "the handler was installed by the first call";
}

#endif

} // namespace
