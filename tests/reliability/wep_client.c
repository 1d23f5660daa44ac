/* A client of the shared object that leaves three roots registered, with
 * blocks in several heap segments each (one of them with a tail guard
 * written over), and then runs the unload routine WEP. It ends with _exit,
 * so that no destructor runs after WEP: under valgrind, what is still
 * allocated at the end is what WEP left (wep_leak_check.cmake). With
 * --without-wep it leaves everything in place, to show that the check sees
 * it. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "torvel.h"

enum { root_count = 3, blocks_per_root = 40 };

static int messages;

static void count_message(void *context, const char *caption, const char *text) {
    (void)context;
    (void)caption;
    (void)text;
    ++messages;
}

static int fail(const char *what) {
    fprintf(stderr, "wep_client: %s\n", what);
    fflush(stderr);
    _exit(1);
}

int main(int argc, char **argv) {
    const int run_wep = !(argc > 1 && strcmp(argv[1], "--without-wep") == 0);
    uint16_t roots[root_count];
    unsigned char *damaged = NULL;
    TORVEL_SET_MESSAGE_HANDLER(count_message, NULL);

    for (int r = 0; r < root_count; ++r) {
        roots[r] = TASKMEM_REGISTER();
        if (roots[r] == 0) fail("TASKMEM_REGISTER gave no root");
        for (int k = 0; k < blocks_per_root; ++k) {
            const uint16_t size = (uint16_t)((k * 997 + r * 31) % 9000 + 1);
            unsigned char *p = TASKMEM_MALLOC(roots[r], size);
            if (p == NULL) fail("TASKMEM_MALLOC gave no block");
            memset(p, 0x5A, size);
            if (k % 3 == 0) TASKMEM_FREE(roots[r], p);
            else if (k % 5 == 0) damaged = p, damaged[size] ^= 0xFF;
        }
        if (TASKMEM_STRDUP(roots[r], "left behind") == NULL) fail("TASKMEM_STRDUP gave no copy");
        if (TASKMEM_REALLOC(roots[r], TASKMEM_CALLOC(roots[r], 10, 10), 60000) == NULL) fail("TASKMEM_REALLOC failed");
    }
    if (damaged == NULL || messages != 0) fail("unexpected messages before the unload");

    if (run_wep) {
        if (WEP(0) != 1) fail("WEP did not answer 1");
        if (messages != 0) fail("the audit reported a sound heap");
        if (TASKMEM_MALLOC(roots[0], 1) != NULL || messages != 1) fail("a root survived WEP");
    }
    puts(run_wep ? "unloaded" : "left in place");
    fflush(stdout);
    _exit(0);
}
