// Task memory: guarded blocks under client roots, in chains of heap segments.
//
// Glossary
//   root          what a client registers; owns a chain of heap segments.
//                 Named by a 16-bit handle, looked up in the root table and
//                 never read through.
//   heap segment  a segment of the segment heap facility (seg_heap.h) made
//                 with seg_request_size, with its record taskmem_seg.
//   guarded block a facility block holding head guard (4 bytes), the
//                 client's data, tail guard (4 bytes). The client's pointer
//                 addresses the data.
//   refused       a segment's size hint: placement tries the segment in its
//                 hint-respecting passes only for hint sizes below it.
//
// Invariants
//   Every live root is on root_list exactly once; every record of a root's
//   heap segments is on that root's seg_list exactly once.
//   current is null or one of the root's own heap segment records.
//   A heap segment stays with its root until the root is unregistered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guard.h"
#include "seg_heap.h"

namespace torvel {

inline constexpr std::uint16_t root_magic = 0x1234;
inline constexpr std::uint16_t seg_refused_initial = seg_request_size;

inline constexpr const char *taskmem_caption = "Task Memory Error Message";
inline constexpr const char *audit_caption = "Taskmem Test Error Message";

// One heap segment of a root. Links are pointers: records are ours, only
// the root handle crosses the interface.
struct taskmem_seg {
    selector segment = 0;          // never 0 in a record in use
    std::uint16_t refused = 0;     // the size hint
    taskmem_seg *next = nullptr;   // next segment of the same root, older
    std::byte *base = nullptr;     // the segment's buffer, for address lookups
};

// One registered root.
struct taskmem_root {
    std::uint16_t magic = 0;         // root_magic while live, 0 once released
    taskmem_seg *current = nullptr;  // tried first by the next allocation
    taskmem_seg *seg_list = nullptr; // newest first
    std::uint16_t next = 0;          // handle of the next (older) root, 0 at the end
};

// Handle of the most recently registered live root, 0 when there is none.
extern std::uint16_t root_list;

// ---- Roots and their heap segments (roots.cpp) ------------------------------

// The live root named by handle, or null. The handle is looked up in the root
// table, never read through: a handle never issued or already unregistered
// names nothing.
taskmem_root *root_lookup(std::uint16_t handle);

// A new heap segment at the head of the root's chain with refused at
// seg_refused_initial, or null with nothing allocated and the chain as it
// was. current is not changed.
taskmem_seg *root_add_seg(taskmem_root &root);
// Releases the heap segment with all its blocks and its record; clears
// current when it was this segment.
void root_drop_seg(taskmem_root &root, taskmem_seg *seg);
// The root's heap segment that holds address (current first, then the
// chain), or null. Only this root's segments are searched.
taskmem_seg *root_find_seg(const taskmem_root &root, const void *address);

// ---- Addresses on flat memory -------------------------------------------------
// A segment buffer is 64 KB and aligned on 64 KB: an address's low 16 bits
// are its offset in the segment and the rest is the segment's base.

inline std::uint16_t block_offset(const void *address) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(address) & segment_offset_mask);
}

inline const std::byte *segment_base_of(const void *address) {
    return reinterpret_cast<const std::byte *>(reinterpret_cast<std::uintptr_t>(address) &
                                               ~std::uintptr_t{segment_offset_mask});
}

inline void *block_address(const taskmem_seg &seg, std::uint16_t offset) { return seg.base + offset; }

// The segment as the guarded-block primitives take it.
inline guard_segment guard_view(const taskmem_seg &seg) { return {seg.segment, seg.base}; }

// ---- Per-segment operations (placement.cpp) ---------------------------------
// The guarded-block primitives on one heap segment, keeping its refused hint:
// a failed request lowers it to the request's hint size, a free raises it
// above the freed block's usable size.

std::uint16_t seg_try_malloc(taskmem_seg &seg, std::uint16_t size);
std::uint16_t seg_try_calloc(taskmem_seg &seg, std::uint16_t count, std::uint16_t element_size);
std::uint16_t seg_try_realloc(taskmem_seg &seg, std::uint16_t offset, std::uint16_t new_size);
void seg_free(taskmem_seg &seg, std::uint16_t offset);
std::uint16_t seg_msize(taskmem_seg &seg, std::uint16_t offset);

// ---- Messages (message.cpp) ----------------------------------------------------

// Shows one of task memory's error texts under taskmem_caption.
void taskmem_error(const char *text);

// ---- Load ---------------------------------------------------------------------

// Task memory as at load: no root registered (root_list is 0).
void taskmem_init();

// ---- Exports' implementations (the exports take the lock and call these) ----
std::uint16_t taskmem_register();
void taskmem_unregister(std::uint16_t root);
void *taskmem_malloc(std::uint16_t root, std::uint16_t size);
void *taskmem_calloc(std::uint16_t root, std::uint16_t count, std::uint16_t element_size);
void *taskmem_realloc(std::uint16_t root, void *block, std::uint16_t new_size);
char *taskmem_strdup(std::uint16_t root, const char *text);
void taskmem_free(std::uint16_t root, void *block);
std::uint16_t taskmem_msize(std::uint16_t root, const void *block);
std::int16_t wep(std::int16_t exit_code);
void taskmem_shutdown();
void taskmem_audit();

} // namespace torvel
