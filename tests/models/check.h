// What the fuzz targets do when the library disagrees with what they
// expect. By default the disagreement is printed and the process aborts, so
// that libFuzzer keeps the input as a crash; the corpus replay tests install
// a handler that records a test failure and lets the target go on.
#pragma once

namespace torvel::models {

using failure_handler = void (*)(const char *what, const char *file, int line);

// Null restores the default (print, then abort).
void set_failure_handler(failure_handler handler);

// Reports a disagreement through the installed handler.
void fail(const char *what, const char *file, int line);

} // namespace torvel::models

// True when condition holds; otherwise reports what was expected and answers
// false, so that a target can stop before it uses a result it cannot trust.
#define MODEL_EXPECT(condition, what) ((condition) ? true : (::torvel::models::fail((what), __FILE__, __LINE__), false))
