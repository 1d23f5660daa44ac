/* A client that loads the shared object, uses task memory and a table
 * query, and unloads it again, a few times over. Under valgrind every
 * byte the library allocated must have been freed when it is unloaded:
 * nothing it allocated may be lost once its code and data are gone.
 *   reload_client LIBRARY [CYCLES] */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef uint16_t register_fn(void);
typedef void *malloc_fn(uint16_t, uint16_t);
typedef int32_t select_fn(const char *, int32_t, const char *, uint16_t, double, const char *);

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: reload_client LIBRARY [CYCLES]\n");
        return 2;
    }
    const int cycles = argc > 2 ? atoi(argv[2]) : 3;
    for (int i = 0; i < cycles; ++i) {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            fprintf(stderr, "reload_client: %s\n", dlerror());
            return 1;
        }
        register_fn *reg = (register_fn *)dlsym(library, "TASKMEM_REGISTER");
        malloc_fn *alloc = (malloc_fn *)dlsym(library, "TASKMEM_MALLOC");
        select_fn *select = (select_fn *)dlsym(library, "DBFSELECT");
        if (reg == NULL || alloc == NULL || select == NULL) return 1;
        const uint16_t root = reg();
        if (root == 0 || alloc(root, 100) == NULL || alloc(root, 40000) == NULL) return 1;
        if (select("no-such-table.dbf", 0, NULL, 'C', 0.0, NULL) != -1) return 1;
        dlclose(library);
    }
    return 0;
}
