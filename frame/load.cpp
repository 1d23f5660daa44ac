// Load and unload: the shared object's constructor runs the entry routine,
// its destructor runs WEP and then lets the library's memory go with it.
// The Windows DLL does the same from its DllMain (dllmain.cpp).
#include "frame/load.h"

#include "dbf/dbf.h"
#include "frame/host/host.h"
#include "frame/lock.h"
#include "taskmem/taskmem.h"

namespace torvel {

std::uint16_t entry_routine(std::uint16_t instance, std::uint16_t data_segment, std::uint16_t heap_size,
                            const char *command_line) {
    return lib_init(instance, data_segment, heap_size, command_line);
}

std::uint16_t lib_init(std::uint16_t, std::uint16_t, std::uint16_t, const char *) {
    taskmem_init();
    dbf_init();
    return 1;
}

} // namespace torvel

#ifndef _WIN32
namespace {

[[gnu::constructor]] void torvel_load() {
    const torvel::library_lock hold;
    torvel::entry_routine(0, 0, torvel::local_heap_size, nullptr);
}

[[gnu::destructor]] void torvel_unload() {
    const torvel::library_lock hold;
    torvel::wep(0);
    // Table images are shared memory of the library: they go with it.
    torvel::host::mem_release_all();
}

} // namespace
#endif
