/* A client of both services: finds the customers of one city in the sample
 * table with DBFSELECT, reads their names and amounts with DBFPROJECT, keeps
 * the names in task memory under a root of its own, and prints them with
 * the total. Unregistering the root releases every name at once.
 *
 * Usage: client [TABLE [CITY]]   (default: sample.dbf Boston) */
#include <stdio.h>

#include "torvel.h"

#define MAX_MATCHES 64

static void show(void *context, const char *caption, const char *text) {
    (void)context;
    fprintf(stderr, "%s: %s\n", caption, text);
}

int main(int argc, char **argv) {
    const char *table = argc > 1 ? argv[1] : "sample.dbf";
    const char *city = argc > 2 ? argv[2] : "Boston";
    TORVEL_SET_MESSAGE_HANDLER(show, NULL);

    uint16_t root = TASKMEM_REGISTER();
    if (root == 0) {
        fprintf(stderr, "client: no task memory root\n");
        return 1;
    }
    /* The names live in task memory; the array of pointers to them stays
     * here: blocks are aligned on 2 bytes only, too little for pointers. */
    char *names[MAX_MATCHES];
    int count = 0;
    double total = 0.0;
    int status = 0;

    /* Each result is the start of the next search; 0 ends it, -1 fails. */
    for (int32_t record = DBFSELECT(table, 0, "CITY", 'C', 0.0, city); status == 0 && record > 0 && count < MAX_MATCHES;
         record = DBFSELECT(table, record, "CITY", 'C', 0.0, city)) {
        char type, name[256], amount_text[256];
        double amount = 0.0, unused = 0.0;
        if (DBFPROJECT(&type, &amount, amount_text, table, record, "AMOUNT") < 0 ||
            DBFPROJECT(&type, &unused, name, table, record, "NAME") < 0)
            continue;
        printf("record %ld: %s, %.2f\n", (long)record, name, amount);
        total += amount;
        names[count] = TASKMEM_STRDUP(root, name);
        if (names[count] != NULL) ++count;
    }
    if (DBFSELECT(table, 0, NULL, 'C', 0.0, "") < 0) {
        fprintf(stderr, "client: %s is missing or not a table the library accepts\n", table);
        status = 1;
    } else {
        printf("%d customers in %s, amounts totalling %.2f\n", count, city, total);
        for (int i = 0; i < count; ++i)
            printf("kept in task memory: %s (%u bytes)\n", names[i], TASKMEM_MSIZE(root, names[i]));
    }

    TASKMEM_UNREGISTER(root); /* the names go with the root */
    return status;
}
