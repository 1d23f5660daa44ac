/* A program that imports TORVEL.DLL by ordinal, as programs of the 16-bit
 * days did: its import library, made from the module definition with
 * NONAME, names no export. It leaves a root registered with a damaged heap
 * segment and ends; the DLL's unload at the end of the process runs WEP,
 * which reports the damage. Messages go to standard output unbuffered, so
 * that those shown after main has returned are not lost. */
#include <windows.h>

#include "torvel.h"

static void show(void *context, const char *caption, const char *text) {
    char line[300];
    DWORD written;
    int length = wsprintfA(line, "%s: %s\r\n", caption, text);
    (void)context;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)length, &written, NULL);
}

int main(void) {
    uint16_t root;
    unsigned char *block;

    TORVEL_SET_MESSAGE_HANDLER(show, NULL);
    root = TASKMEM_REGISTER();
    block = TASKMEM_MALLOC(root, 8);
    if (block == NULL || TASKMEM_MALLOC(root, 8) == NULL) return 1;
    /* Past the block's tail guard lies the size word of the next block. */
    block[8 + 4] = 0xFF;
    block[8 + 5] = 0xFF;
    show(NULL, "ordinal_client", "ends with a damaged root registered");
    return 0;
}
