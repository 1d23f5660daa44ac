// Memory for the library: global memory objects (movable, discardable while
// unlocked), fixed local records and 64 KB segments, on the C++ heap.
//
// The state is allocated once and never destroyed, so that the unload
// routine, which runs after static destructors at process exit, can still
// use it.
#include "frame/host.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace torvel::host {
namespace {

struct mem_object {
    std::byte *data = nullptr; // null while free or discarded
    std::uint32_t size = 0;
    std::uint16_t flags = 0;
    std::uint32_t locks = 0;
    bool live = false;
};

struct memory_state {
    std::vector<mem_object> objects; // handle h is objects[h - 1]
    std::vector<mem_handle> free_handles;
    std::size_t live_objects = 0;
    std::size_t live_records = 0;
    std::size_t live_segments = 0;
    // Released segments kept for reuse: returning each one to the system
    // costs an unmapping, which would make releasing a root's chain slow.
    std::array<std::byte *, 64> spare_segments{};
    std::size_t spare_count = 0;
};

// Made on first use and freed by mem_release_all() at unload: a static
// object would be destroyed at process exit before the unload routine runs.
constinit memory_state *current_state = nullptr;

memory_state &state() {
    if (current_state == nullptr) current_state = new memory_state;
    return *current_state;
}

mem_object *object(mem_handle h) {
    memory_state &s = state();
    if (h == 0 || h > s.objects.size()) return nullptr;
    mem_object &o = s.objects[h - 1];
    return o.live ? &o : nullptr;
}

std::byte *allocate_bytes(std::uint32_t size, bool zero) {
    // A zero-byte object still gets an address of its own.
    const std::size_t n = size ? size : 1;
    return static_cast<std::byte *>(zero ? std::calloc(n, 1) : std::malloc(n));
}

} // namespace

mem_handle mem_alloc(std::uint16_t flags, std::uint32_t size) {
    if (fault_now(fault::mem_alloc)) return 0;
    memory_state &s = state();
    mem_handle h = 0;
    if (!s.free_handles.empty()) {
        h = s.free_handles.back();
    } else if (s.objects.size() < 0xFFFF) {
        h = static_cast<mem_handle>(s.objects.size() + 1);
    } else {
        return 0;
    }
    std::byte *data = allocate_bytes(size, flags & gmem_zeroinit);
    if (!data) return 0;
    if (!s.free_handles.empty()) s.free_handles.pop_back();
    else s.objects.emplace_back();
    s.objects[h - 1] = mem_object{data, size, flags, 0, true};
    ++s.live_objects;
    return h;
}

void *mem_lock(mem_handle h) {
    mem_object *o = object(h);
    if (!o || !o->data) return nullptr;
    if (fault_now(fault::mem_lock)) return nullptr;
    ++o->locks;
    return o->data;
}

void mem_unlock(mem_handle h) {
    if (mem_object *o = object(h); o && o->locks > 0) --o->locks;
}

void mem_free(mem_handle h) {
    mem_object *o = object(h);
    if (!o) return;
    std::free(o->data);
    *o = mem_object{};
    memory_state &s = state();
    s.free_handles.push_back(h);
    --s.live_objects;
}

mem_handle mem_handle_of(const void *p) {
    if (!p) return 0;
    const std::vector<mem_object> &objects = state().objects;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].live && objects[i].data == p) return static_cast<mem_handle>(i + 1);
    return 0;
}

bool mem_discard(mem_handle h) {
    mem_object *o = object(h);
    if (!o || !o->data || o->locks > 0 || !(o->flags & gmem_discardable)) return false;
    std::free(o->data);
    o->data = nullptr;
    return true;
}

std::size_t mem_live_count() { return state().live_objects; }

void mem_release_all() {
    memory_state &s = state();
    for (std::size_t i = 0; i < s.objects.size(); ++i)
        if (s.objects[i].live) mem_free(static_cast<mem_handle>(i + 1));
    // Nothing else can be live once the library goes, so its state goes too.
    if (s.live_records == 0 && s.live_segments == 0) {
        segment_trim();
        delete current_state;
        current_state = nullptr;
    }
}

void *local_alloc(std::size_t bytes) {
    if (fault_now(fault::local_alloc)) return nullptr;
    void *record = std::calloc(1, bytes ? bytes : 1);
    if (record) ++state().live_records;
    return record;
}

void local_free(void *record) {
    if (!record) return;
    std::free(record);
    --state().live_records;
}

std::size_t local_live_count() { return state().live_records; }

std::byte *segment_alloc() {
    if (fault_now(fault::segment_alloc)) return nullptr;
    memory_state &s = state();
    std::byte *segment;
    if (s.spare_count > 0) {
        segment = s.spare_segments[--s.spare_count];
    } else {
        segment = static_cast<std::byte *>(std::aligned_alloc(segment_bytes, segment_bytes));
    }
    if (segment) ++s.live_segments;
    return segment;
}

void segment_free(std::byte *segment) {
    if (!segment) return;
    memory_state &s = state();
    --s.live_segments;
    if (s.spare_count < s.spare_segments.size()) s.spare_segments[s.spare_count++] = segment;
    else std::free(segment);
}

void segment_trim() {
    memory_state &s = state();
    while (s.spare_count > 0) std::free(s.spare_segments[--s.spare_count]);
}

std::size_t segment_live_count() { return state().live_segments; }

} // namespace torvel::host
