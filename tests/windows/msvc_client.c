/* A client built with Microsoft's conventions (clang-cl, lld-link) against
 * TORVEL.lib and nothing else: no C run time, its own entry point, the
 * system calls it needs from a kernel32.lib made for the test. It calls
 * every export once, on the sample table in its directory, and exits with
 * the number of checks that failed (0: all passed). */
#include "torvel.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

/* The compiler marks programs that use floating point with a reference to
 * this symbol, which the C run time would define. */
int _fltused = 0;

static int same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static unsigned messages;

static void count_message(void *context, const char *caption, const char *text) {
    (void)context, (void)caption, (void)text;
    ++messages;
}

void start(void) {
    unsigned failed = 0;
    TORVEL_SET_MESSAGE_HANDLER(count_message, 0);

    uint16_t root = TASKMEM_REGISTER();
    failed += root == 0;
    char *block = (char *)TASKMEM_MALLOC(root, 10);
    failed += block == 0 || block[9] != 0;
    failed += TASKMEM_MSIZE(root, block) != 10;
    block = (char *)TASKMEM_REALLOC(root, block, 100);
    failed += block == 0;
    char *copy = TASKMEM_STRDUP(root, "text");
    failed += copy == 0 || !same_text(copy, "text");
    void *zeros = TASKMEM_CALLOC(root, 3, 5);
    failed += zeros == 0;
    TASKMEM_FREE(root, zeros);
    TASKMEM_FREE(root, 0); /* reported, not fatal */
    failed += messages != 1;
    TASKMEM_UNREGISTER(root);

    failed += DBFSELECT("sample.dbf", 0, "CITY", 'C', 0.0, "Boston") != 1;
    failed += DBFSELECT("sample.dbf", 1, "CITY", 'C', 0.0, "Boston") != 4;
    char type = 0;
    double number = 0.0;
    char text[256];
    failed += DBFPROJECT(&type, &number, text, "sample.dbf", 1, "CITY") != 6 || !same_text(text, "Boston");
    failed += ___EXPORTEDSTUB() != 0;
    failed += WEP(0) != 1;
    ExitProcess(failed);
}
