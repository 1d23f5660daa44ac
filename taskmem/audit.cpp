// The library's unload work: the heap audit of every root still registered,
// then their release, newest first.
//
// The audit looks at the segment heap's own bookkeeping, not at the blocks'
// guards, and changes nothing.
#include "frame/host/host.h"
#include "taskmem/taskmem.h"

namespace torvel {
namespace {

const char *status_text(std::int16_t status) {
    switch (status) {
    case seg_heap_bad_node: return "Heap Bad Node";
    case seg_heap_bad_begin: return "Heap Bad Begin";
    case seg_heap_empty: return "Heap Empty";
    default: return "Unknown Heap Return";
    }
}

} // namespace

void taskmem_audit() {
    for (std::uint16_t handle = root_list; handle != 0;) {
        const taskmem_root *root = root_lookup(handle);
        std::uint16_t heap = 0;
        for (const taskmem_seg *seg = root->seg_list; seg != nullptr; seg = seg->next, ++heap) {
            const std::int16_t status = seg_heap_check(seg->segment);
            if (status == seg_heap_ok) continue;
            host::report(audit_caption, "Heap %u, Segment %x, Refused %u: %s",
                         {heap, seg->segment, seg->refused, status_text(status)});
        }
        handle = root->next;
    }
}

void taskmem_shutdown() {
    taskmem_audit();
    while (root_list != 0) taskmem_unregister(root_list);
    // Nothing of task memory stays held once the library is unloaded.
    host::segment_trim();
}

std::int16_t wep(std::int16_t) {
    taskmem_shutdown();
    return 1;
}

} // namespace torvel
