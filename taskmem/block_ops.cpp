// Operations on existing blocks, and the string copy: resize, duplicate,
// free and measure.
//
// A block pointer is accepted when it lies in one of the root's heap
// segments and names a live block there. A pointer into one of the root's
// segments that names no live block (a block freed already, an address
// inside a block) has its guards examined once, reported like any block's,
// and is then refused with the same message as a pointer into no segment of
// the root: nothing is freed or resized, no hint or current segment changes.
// This keeps a double free or a stray pointer from damaging the segment's
// other blocks.
#include <algorithm>
#include <cstring>

#include "taskmem/guard.h"
#include "taskmem/taskmem.h"

namespace torvel {
namespace {

inline constexpr std::size_t largest_request = 0xFFFF;

// The root's heap segment holding a live block at address, or null after
// showing invalid_text.
taskmem_seg *find_live_block(const taskmem_root &root, const void *address, const char *invalid_text) {
    taskmem_seg *seg = root_find_seg(root, address);
    if (seg != nullptr) {
        const std::uint16_t offset = block_offset(address);
        if (seg_heap_is_block(seg->segment, static_cast<std::uint16_t>(offset - guard_head_size))) return seg;
        guard_check(guard_view(*seg), offset);
    }
    taskmem_error(invalid_text);
    return nullptr;
}

} // namespace

void *taskmem_realloc(std::uint16_t handle, void *block, std::uint16_t new_size) {
    taskmem_root *root = root_lookup(handle);
    if (root == nullptr) {
        taskmem_error("Invalid root passed to taskmem_realloc()");
        return nullptr;
    }
    if (block == nullptr) return taskmem_malloc(handle, new_size);

    taskmem_seg *seg = find_live_block(*root, block, "Invalid segment in taskmem_realloc()");
    if (seg == nullptr) return nullptr;
    const std::uint16_t offset = block_offset(block);
    if (new_size == 0) {
        seg_free(*seg, offset);
        return nullptr;
    }
    if (const std::uint16_t resized = seg_try_realloc(*seg, offset, new_size); resized != seg_no_block)
        return block_address(*seg, resized);

    void *moved = taskmem_malloc(handle, new_size);
    if (moved == nullptr) {
        taskmem_error("Cannot taskmem_realloc()");
        return nullptr;
    }
    const std::uint16_t usable = seg_msize(*seg, offset);
    std::memcpy(moved, block, std::min(usable, new_size));
    seg_free(*seg, offset);
    return moved;
}

char *taskmem_strdup(std::uint16_t handle, const char *text) {
    if (root_lookup(handle) == nullptr) {
        taskmem_error("Invalid root passed to taskmem_strdup()");
        return nullptr;
    }
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    // A copy too long for any block must not ask for length + 1 cut to 16
    // bits, which could be a small block: ask for a size no segment holds.
    const auto size = static_cast<std::uint16_t>(std::min(length + 1, largest_request));
    auto *copy = static_cast<char *>(taskmem_malloc(handle, size));
    if (copy == nullptr) {
        taskmem_error("Cannot taskmem_strdup()");
        return nullptr;
    }
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void taskmem_free(std::uint16_t handle, void *block) {
    taskmem_root *root = root_lookup(handle);
    if (root == nullptr) {
        taskmem_error("Invalid root passed to taskmem_free()");
        return;
    }
    if (block == nullptr) {
        taskmem_error("Ignoring NULL pointer in taskmem_free()");
        return;
    }
    taskmem_seg *seg = find_live_block(*root, block, "Invalid block in taskmem_free()");
    if (seg == nullptr) return;
    seg_free(*seg, block_offset(block));
    // The next request under this root tries the segment that just gained room.
    root->current = seg;
}

std::uint16_t taskmem_msize(std::uint16_t handle, const void *block) {
    const taskmem_root *root = root_lookup(handle);
    if (root == nullptr) {
        taskmem_error("Invalid root passed to taskmem_msize()");
        return 0;
    }
    if (block == nullptr) {
        taskmem_error("Ignoring NULL pointer in taskmem_msize()");
        return 0;
    }
    taskmem_seg *seg = find_live_block(*root, block, "Invalid block in taskmem_msize()");
    return seg != nullptr ? seg_msize(*seg, block_offset(block)) : 0;
}

} // namespace torvel
