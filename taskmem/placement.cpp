// Block placement: which of a root's heap segments takes a new block, and
// the per-segment operations that keep each segment's refused hint.
//
// A request tries, in five passes: the current segment if its hint admits
// the request; every segment whose hint admits it, remembering the best of
// the others; that best candidate whatever its hint; every segment whatever
// its hint; a new segment. The hint admits a segment when its refused is
// strictly greater than the request's hint size. Passes that place the
// block in a segment other than the one they started from make it current.
#include "frame/host/host.h"
#include "taskmem/guard.h"
#include "taskmem/taskmem.h"

namespace torvel {
namespace {

// The hint size of a zeroed request: count times the element size made even
// (1 stays 1), all in 16 bits. Unlike the block's own length, which rounds
// element sizes of 3 and more up to a multiple of 4.
std::uint16_t calloc_hint(std::uint16_t count, std::uint16_t element_size) {
    const auto even = element_size == 1 ? std::uint16_t{1}
                                        : static_cast<std::uint16_t>((element_size + 1u) & ~1u);
    return static_cast<std::uint16_t>(std::uint32_t{count} * even);
}

void lower_refused(taskmem_seg &seg, std::uint16_t hint) {
    if (seg.refused > hint) seg.refused = hint;
}

bool admits(const taskmem_seg &seg, std::uint16_t hint) { return seg.refused > hint; }

// The five passes, with try_in(seg) -> offset or seg_no_block. Null after
// showing cannot_text when no segment takes the block.
template <typename try_in_segment>
void *place(taskmem_root &root, std::uint16_t hint, try_in_segment try_in, const char *cannot_text) {
    if (taskmem_seg *seg = root.current; seg != nullptr && admits(*seg, hint)) {
        if (const std::uint16_t offset = try_in(*seg); offset != seg_no_block) return block_address(*seg, offset);
    }

    root.current = nullptr;
    std::uint16_t best = 0;
    for (taskmem_seg *seg = root.seg_list; seg != nullptr; seg = seg->next) {
        if (admits(*seg, hint)) {
            if (const std::uint16_t offset = try_in(*seg); offset != seg_no_block) {
                root.current = seg;
                return block_address(*seg, offset);
            }
        } else if (seg->refused > best) {
            best = seg->refused;
            root.current = seg;
        }
    }

    if (taskmem_seg *seg = root.current; seg != nullptr) {
        if (const std::uint16_t offset = try_in(*seg); offset != seg_no_block) return block_address(*seg, offset);
    }

    for (taskmem_seg *seg = root.seg_list; seg != nullptr; seg = seg->next) {
        if (const std::uint16_t offset = try_in(*seg); offset != seg_no_block) {
            root.current = seg;
            return block_address(*seg, offset);
        }
    }

    if (taskmem_seg *seg = root_add_seg(root); seg != nullptr) {
        if (const std::uint16_t offset = try_in(*seg); offset != seg_no_block) {
            root.current = seg;
            return block_address(*seg, offset);
        }
    }

    taskmem_error(cannot_text);
    return nullptr;
}

} // namespace

std::uint16_t seg_try_malloc(taskmem_seg &seg, std::uint16_t size) {
    const std::uint16_t offset = guard_alloc(guard_view(seg), size);
    if (offset == seg_no_block) lower_refused(seg, size);
    return offset;
}

std::uint16_t seg_try_calloc(taskmem_seg &seg, std::uint16_t count, std::uint16_t element_size) {
    const std::uint16_t offset = guard_calloc(guard_view(seg), count, element_size);
    if (offset == seg_no_block) lower_refused(seg, calloc_hint(count, element_size));
    return offset;
}

std::uint16_t seg_try_realloc(taskmem_seg &seg, std::uint16_t offset, std::uint16_t new_size) {
    const std::uint16_t moved = guard_realloc(guard_view(seg), offset, new_size);
    if (moved == seg_no_block) lower_refused(seg, new_size);
    return moved;
}

void seg_free(taskmem_seg &seg, std::uint16_t offset) {
    const std::uint16_t usable = seg_msize(seg, offset);
    // A block of this size now fits here again: admit requests up to it.
    if (seg.refused <= usable) seg.refused = static_cast<std::uint16_t>(usable + 1u);
    guard_free(guard_view(seg), offset);
}

std::uint16_t seg_msize(taskmem_seg &seg, std::uint16_t offset) { return guard_msize(guard_view(seg), offset); }

void *taskmem_malloc(std::uint16_t handle, std::uint16_t size) {
    taskmem_root *root = root_lookup(handle);
    if (root == nullptr) {
        taskmem_error("Invalid root passed to taskmem_malloc()");
        return nullptr;
    }
    return place(
        *root, size, [size](taskmem_seg &seg) { return seg_try_malloc(seg, size); }, "Cannot taskmem_malloc()");
}

void *taskmem_calloc(std::uint16_t handle, std::uint16_t count, std::uint16_t element_size) {
    taskmem_root *root = root_lookup(handle);
    if (root == nullptr) {
        taskmem_error("Invalid root passed to taskmem_calloc()");
        return nullptr;
    }
    return place(
        *root, calloc_hint(count, element_size),
        [count, element_size](taskmem_seg &seg) { return seg_try_calloc(seg, count, element_size); },
        "Cannot taskmem_calloc()");
}

} // namespace torvel
