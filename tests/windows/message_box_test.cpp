// Messages on Windows: without a handler a message is a MessageBoxA with no
// owner, the caption and the text, system-modal with the stop icon. A hook
// on the test's thread reads the box once it is set up and closes it, so no
// box ever waits for a click; with a handler installed no box appears.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "frame/host/host.h"

namespace torvel::host {
namespace {

// What the hook saw of the box.
struct box {
    int seen = 0;
    std::string caption, text;
    bool owned = true;
    bool topmost = false;
    bool stop_icon = false;
};

box last_box;

constexpr int message_text_id = 0xFFFF; // the box's static text control

// Looks for the stop icon among the box's controls (the icon control's
// number differs between Windows and wine).
struct icon_search {
    HICON stop;
    bool found;
};

BOOL CALLBACK look_for_icon(HWND child, LPARAM search) {
    auto *s = reinterpret_cast<icon_search *>(search);
    if (reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0)) == s->stop) s->found = true;
    return !s->found;
}

bool shows_stop_icon(HWND dialog) {
    icon_search s{LoadIconA(nullptr, IDI_HAND), false};
    EnumChildWindows(dialog, look_for_icon, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

LRESULT CALLBACK after_message(int code, WPARAM wparam, LPARAM lparam) {
    const auto *m = reinterpret_cast<const CWPRETSTRUCT *>(lparam);
    if (code == HC_ACTION && m->message == WM_INITDIALOG) {
        char text[256] = {};
        box &b = last_box;
        ++b.seen;
        GetWindowTextA(m->hwnd, text, sizeof text);
        b.caption = text;
        GetDlgItemTextA(m->hwnd, message_text_id, text, sizeof text);
        b.text = text;
        b.owned = GetWindow(m->hwnd, GW_OWNER) != nullptr;
        b.topmost = (GetWindowLongA(m->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        b.stop_icon = shows_stop_icon(m->hwnd);
        PostMessageA(m->hwnd, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Whether this process can make a window at all: a wine without a display
// driver cannot, and then no box is ever shown.
bool windows_can_be_made() {
    HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (w == nullptr) return false;
    DestroyWindow(w);
    return true;
}

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        last_box = box{};
        hook = SetWindowsHookExA(WH_CALLWNDPROCRET, after_message, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
    }
    void TearDown() override {
        set_message_handler(nullptr, nullptr);
        UnhookWindowsHookEx(hook);
    }
    HHOOK hook = nullptr;
};

TEST_F(MessageBoxes, DefaultIsASystemModalStopBoxWithoutOwner) {
    set_message_handler(nullptr, nullptr);
    show_message("Task Memory Error Message", "Invalid root passed to taskmem_free()");
    if (last_box.seen == 0 && !windows_can_be_made()) GTEST_SKIP() << "no window can be made here";
    ASSERT_EQ(last_box.seen, 1);
    EXPECT_EQ(last_box.caption, "Task Memory Error Message");
    EXPECT_EQ(last_box.text, "Invalid root passed to taskmem_free()");
    EXPECT_FALSE(last_box.owned);
    EXPECT_TRUE(last_box.topmost) << "system-modal";
    EXPECT_TRUE(last_box.stop_icon);
}

TEST_F(MessageBoxes, AHandlerTakesTheMessageInstead) {
    int calls = 0;
    set_message_handler([](void *context, const char *, const char *) { ++*static_cast<int *>(context); }, &calls);
    show_message("DBF Interface Error Message", "dbfselect: Cannot GlobalAllocPtr(inval_str)");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last_box.seen, 0);
}

} // namespace
} // namespace torvel::host
