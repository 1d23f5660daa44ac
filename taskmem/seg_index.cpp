// A root's segment index: where each of its heap segments stands in chain
// order, with a max-tree of their refused hints and one of the largest block
// each could give, so that placement finds the next segment a hint admits,
// the best candidate and the next segment that can hold a request in
// O(log n) steps instead of walking the whole chain.
//
// Positions are handed out in the order segments are added; the chain runs
// newest first, so chain order is descending position. A tree over
// `capacity` leaves keeps leaf i at node capacity + i and each inner node the
// maximum of its two children; node 1 is the maximum of all.
//
// refused leaves follow every assignment to a segment's hint. largest leaves
// are brought up to date from the segment heap's list of changed segments
// before they are read, so that any change to a segment, by whatever path,
// is seen.
#include <algorithm>
#include <cstring>

#include "frame/host/host.h"
#include "taskmem/taskmem.h"

namespace torvel {

struct seg_index_access {
    static void place(refused_hint &hint, taskmem_root &root, std::uint32_t position) {
        hint.root_ = &root;
        hint.position_ = position;
    }
    static std::uint32_t position(const refused_hint &hint) { return hint.position_; }
    static taskmem_root *root(const refused_hint &hint) { return hint.root_; }
    static void set(refused_hint &hint, std::uint16_t value) { hint.value_ = value; }
};

namespace {

constexpr std::uint32_t first_capacity = 8;

// Sets leaf i and the maxima above it, stopping where nothing changes.
void set_leaf(std::uint16_t *tree, std::uint32_t capacity, std::uint32_t i, std::uint16_t value) {
    std::uint32_t node = capacity + i;
    tree[node] = value;
    for (node >>= 1; node >= 1; node >>= 1) {
        const std::uint16_t m = std::max(tree[2 * node], tree[2 * node + 1]);
        if (tree[node] == m) break;
        tree[node] = m;
    }
}

// The highest leaf below `limit` whose value passes the test (which, if it
// holds for a value, holds for every larger one), or -1.
template <typename test>
std::int64_t last_below(const std::uint16_t *tree, std::uint32_t capacity, std::uint32_t limit, test passes) {
    if (limit == 0) return -1;
    std::uint32_t node = capacity + limit - 1;
    if (!passes(tree[node])) {
        // Up until a left sibling whose subtree has a passing leaf.
        while (node > 1 && !((node & 1) && passes(tree[node - 1]))) node >>= 1;
        if (node <= 1) return -1;
        --node;
        while (node < capacity) node = passes(tree[2 * node + 1]) ? 2 * node + 1 : 2 * node;
    }
    return static_cast<std::int64_t>(node - capacity);
}

std::uint32_t limit_after(const taskmem_seg *after, std::uint32_t count) {
    return after != nullptr ? seg_index_access::position(after->refused) : count;
}

taskmem_seg *at(const seg_index &index, std::int64_t position) { return position < 0 ? nullptr : index.segs[position]; }

// Grows the index to twice its capacity; false when the memory cannot be had.
bool grow(seg_index &index) {
    const std::uint32_t capacity = index.capacity ? index.capacity * 2 : first_capacity;
    if (capacity > 0x10000) return false;
    const std::size_t bytes = capacity * sizeof(taskmem_seg *) + 2 * (2 * capacity * sizeof(std::uint16_t));
    auto *memory = static_cast<std::byte *>(host::local_alloc(bytes));
    if (memory == nullptr) return false;
    auto **segs = reinterpret_cast<taskmem_seg **>(memory);
    auto *refused = reinterpret_cast<std::uint16_t *>(memory + capacity * sizeof(taskmem_seg *));
    std::uint16_t *largest = refused + 2 * capacity;
    // local_alloc zero-fills: empty leaves and inner nodes.
    for (std::uint32_t i = 0; i < index.count; ++i) {
        segs[i] = index.segs[i];
        set_leaf(refused, capacity, i, index.refused[index.capacity + i]);
        set_leaf(largest, capacity, i, index.largest[index.capacity + i]);
    }
    host::local_free(index.segs);
    index.segs = segs;
    index.refused = refused;
    index.largest = largest;
    index.capacity = capacity;
    return true;
}

} // namespace

refused_hint &refused_hint::operator=(std::uint16_t value) {
    value_ = value;
    if (root_ != nullptr) set_leaf(root_->index.refused, root_->index.capacity, position_, value);
    return *this;
}

bool index_add(taskmem_root &root, taskmem_seg &seg) {
    seg_index &index = root.index;
    if (index.count == index.capacity && !grow(index)) return false;
    const std::uint32_t position = index.count++;
    index.segs[position] = &seg;
    seg_index_access::place(seg.refused, root, position);
    set_leaf(index.refused, index.capacity, position, seg.refused);
    set_leaf(index.largest, index.capacity, position, seg_heap_largest(seg.segment));
    seg_heap_set_owner(seg.segment, &seg);
    return true;
}

void index_drop(taskmem_root &root, taskmem_seg &seg) {
    seg_index &index = root.index;
    const std::uint32_t position = seg_index_access::position(seg.refused);
    set_leaf(index.refused, index.capacity, position, 0);
    set_leaf(index.largest, index.capacity, position, 0);
    index.segs[position] = nullptr;
    seg_heap_set_owner(seg.segment, nullptr);
}

void index_release(taskmem_root &root) {
    host::local_free(root.index.segs);
    root.index = seg_index{};
}

void index_refresh_largest() {
    for (selector sel; (sel = seg_heap_take_changed()) != 0;) {
        const auto *seg = static_cast<const taskmem_seg *>(seg_heap_owner(sel));
        if (seg == nullptr) continue;
        taskmem_root *root = seg_index_access::root(seg->refused);
        if (root == nullptr) continue;
        set_leaf(root->index.largest, root->index.capacity, seg_index_access::position(seg->refused),
                 seg_heap_largest(sel));
    }
}

taskmem_seg *index_next_admitting(const taskmem_root &root, const taskmem_seg *after, std::uint16_t hint) {
    const seg_index &index = root.index;
    return at(index, last_below(index.refused, index.capacity, limit_after(after, index.count),
                                [hint](std::uint16_t refused) { return refused > hint; }));
}

taskmem_seg *index_best(const taskmem_root &root) {
    const seg_index &index = root.index;
    if (index.capacity == 0) return nullptr;
    const std::uint16_t best = index.refused[1];
    if (best == 0) return nullptr;
    return at(index, last_below(index.refused, index.capacity, index.count,
                                [best](std::uint16_t refused) { return refused >= best; }));
}

taskmem_seg *index_next_holding(const taskmem_root &root, const taskmem_seg *after, std::uint32_t need) {
    const seg_index &index = root.index;
    return at(index, last_below(index.largest, index.capacity, limit_after(after, index.count),
                                [need](std::uint16_t largest) { return largest >= need; }));
}

taskmem_root *root_of(const taskmem_seg &seg) { return seg_index_access::root(seg.refused); }

void index_hide_refused(taskmem_root &root, taskmem_seg &seg) {
    set_leaf(root.index.refused, root.index.capacity, seg_index_access::position(seg.refused), 0);
}

void index_show_refused(taskmem_root &root, taskmem_seg &seg) {
    set_leaf(root.index.refused, root.index.capacity, seg_index_access::position(seg.refused), seg.refused);
}

} // namespace torvel
