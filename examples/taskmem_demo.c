/* A client of task memory: registers a root, uses a few blocks, writes one
 * byte past the end of one of them and frees it, which the library reports,
 * then unregisters the root, which releases everything left under it. */
#include <stdio.h>
#include <string.h>

#include "torvel.h"

static void show(void *context, const char *caption, const char *text) {
    (void)context;
    printf("[%s]\n%s\n", caption, text);
}

int main(void) {
    TORVEL_SET_MESSAGE_HANDLER(show, NULL);

    uint16_t root = TASKMEM_REGISTER();
    if (root == 0) {
        fprintf(stderr, "no root\n");
        return 1;
    }

    char *greeting = TASKMEM_STRDUP(root, "hello, task memory");
    int *numbers = TASKMEM_CALLOC(root, 10, sizeof *numbers);
    printf("strdup: \"%s\" (usable size %u)\n", greeting, TASKMEM_MSIZE(root, greeting));
    printf("calloc: 10 ints, all zero: %s\n", numbers[0] == 0 && numbers[9] == 0 ? "yes" : "no");

    numbers = TASKMEM_REALLOC(root, numbers, 20 * sizeof *numbers);
    printf("realloc: 20 ints, usable size %u\n", TASKMEM_MSIZE(root, numbers));

    char *buffer = TASKMEM_MALLOC(root, 5);
    memcpy(buffer, "12345", 6); /* one byte too many: the tail guard is hit */
    printf("freeing a block written one byte past its end:\n");
    TASKMEM_FREE(root, buffer);

    TASKMEM_UNREGISTER(root); /* greeting and numbers go with the root */
    printf("root unregistered\n");
    return 0;
}
