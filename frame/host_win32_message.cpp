// Messages on Windows: the library's wsprintf and its message box. Each
// conversion is formatted by USER's wsprintfA on its own, so that the rules
// of format() hold here as on every host (a missing argument prints
// nothing, a conversion not of ours shows as written, the text is cut to
// fit the buffer). The box is MessageBoxA with no owner, system-modal with
// the stop icon, unless a handler is installed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "frame/host.h"

namespace torvel::host {
namespace {

constexpr UINT message_box_style = MB_SYSTEMMODAL | MB_ICONHAND;
static_assert(message_box_style == 0x1010);

void show_box(void *, const char *caption, const char *text) {
    // The answer of a box with one OK button tells nothing.
    MessageBoxA(nullptr, text, caption, message_box_style);
}

constinit message_handler handler = show_box;
constinit void *handler_context = nullptr;

// One conversion of ours: its letters after the '%', the wsprintf spec that
// makes it, and whether it prints a text. Texts get a precision, so that no
// conversion can outgrow the buffer.
struct conversion {
    const char *letters;
    const char *spec;
    bool text;
};

constexpr conversion conversions[] = {
    {"04x", "%04x", false},
    {"u", "%u", false},
    {"x", "%x", false},
    {"s", "%.127s", true},
};
static_assert(message_buffer_size == 128, "the text precision is the buffer less its terminator");

// The conversion that the format names after a '%', or null.
const conversion *conversion_at(const char *after_percent) {
    for (const conversion &c : conversions)
        if (std::strncmp(after_percent, c.letters, std::strlen(c.letters)) == 0) return &c;
    return nullptr;
}

} // namespace

void format(message_buffer &out, const char *format, std::initializer_list<format_arg> args) {
    std::size_t n = 0;
    const std::size_t last = message_buffer_size - 1;
    auto put = [&](const char *s) {
        for (; *s && n < last; ++s) out[n++] = *s;
    };
    const format_arg *arg = args.begin();

    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            const char one[2] = {*p, '\0'};
            put(one);
            continue;
        }
        if (p[1] == '%') {
            put("%");
            ++p;
            continue;
        }
        const conversion *c = conversion_at(p + 1);
        if (c == nullptr) {
            put("%"); // not a conversion of ours: shown as written
            continue;
        }
        p += std::strlen(c->letters);
        if (arg == args.end()) continue; // a missing argument prints nothing
        message_buffer piece;
        if (c->text) wsprintfA(piece, c->spec, arg->text ? arg->text : "(null)");
        else wsprintfA(piece, c->spec, static_cast<unsigned>(arg->number));
        put(piece);
        ++arg;
    }
    out[n] = '\0';
}

void show_message(const char *caption, const char *text) { handler(handler_context, caption, text); }

void set_message_handler(message_handler h, void *context) {
    handler = h ? h : show_box;
    handler_context = h ? context : nullptr;
}

} // namespace torvel::host
