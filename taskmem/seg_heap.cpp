// The segment heap facility: a sub-allocator with one heap inside each
// 64 KB segment.
//
// Inside the segment: the header (signature, selector, extent of the block
// space), then blocks tiling the block space, each a size word followed by
// its recorded size in bytes. Bit 0 of the word (sizes are even) marks a free
// block. A free block repeats its word in its last two bytes (the footer; for
// a free block of size 0 the word is its own footer), so that freeing the
// block after it can find and merge it. Free blocks of 6 bytes and more hold
// the links of a doubly linked list by size class; smaller ones (dust) are
// on no list and come back when a neighbour is freed. Neighbouring free
// blocks are always merged, so a free block's neighbours are in use.
//
// Beside the segment, in the library's own memory: the list heads, a bitmap
// of the classes that have free blocks, and a bitmap of where blocks start.
// The bitmap lets an offset be recognised as a live block in constant time,
// so that a freed or interior pointer is refused instead of corrupting the
// heap, and a damaged size word is caught before it is followed.
#include "taskmem/seg_heap.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "frame/host.h"

namespace torvel {
namespace {

constexpr std::uint32_t segment_end = 0x10000;
constexpr std::uint32_t first_word = seg_header_size;
constexpr std::uint16_t free_bit = 1;
constexpr std::uint16_t min_listed_size = 6; // next link, prev link, footer
constexpr std::uint16_t no_link = 0;         // no block word ever lies at 0

// Size classes: 8-byte steps below 256, then eight steps per power of two.
constexpr unsigned small_classes = 32;
constexpr unsigned class_count = small_classes + 8 * 8;

constexpr unsigned class_of(std::uint32_t size) {
    if (size < 256) return size >> 3;
    const unsigned top = static_cast<unsigned>(std::bit_width(size)) - 1; // 8..15
    return small_classes + (top - 8) * 8 + ((size >> (top - 3)) & 7);
}

constexpr std::uint32_t header_signature = 0x48534754; // "TGSH"
constexpr std::uint16_t header_version = 1;

// The header of the segment named sel: signature, selector, where the block
// space starts and how large it is, version; the rest zero.
void write_header(std::byte *h, selector sel) {
    std::memset(h, 0, seg_header_size);
    const std::uint16_t start = seg_header_size, space = seg_block_space;
    std::memcpy(h + 0, &header_signature, 4);
    std::memcpy(h + 4, &sel, 2);
    std::memcpy(h + 6, &start, 2);
    std::memcpy(h + 8, &space, 2);
    std::memcpy(h + 10, &header_version, 2);
}

struct segment_control {
    std::byte *base = nullptr;
    std::array<std::uint16_t, class_count> heads{}; // word offsets, no_link = empty
    std::array<std::uint64_t, 2> nonempty{};        // one bit per class
    std::array<std::uint64_t, segment_end / 2 / 64> starts{}; // one bit per even offset
};

// The segment table: selector s names table[s - 1]. Never destroyed, for
// the unload routine's sake.
struct segment_table {
    std::vector<segment_control *> controls;
    std::vector<selector> free_selectors;
};

segment_table &table() {
    static segment_table &t = *new segment_table;
    return t;
}

segment_control *control_of(selector sel) {
    const segment_table &t = table();
    if (sel == 0 || sel > t.controls.size()) return nullptr;
    return t.controls[sel - 1];
}

// One segment's heap, as a view over its control record and buffer.
class heap {
public:
    explicit heap(segment_control &c) : c_(c) {}

    std::uint16_t word(std::uint32_t at) const {
        std::uint16_t v;
        std::memcpy(&v, c_.base + at, 2);
        return v;
    }
    void set_word(std::uint32_t at, std::uint16_t v) { std::memcpy(c_.base + at, &v, 2); }

    bool starts_at(std::uint32_t w) const { return (c_.starts[w >> 7] >> ((w >> 1) & 63)) & 1; }
    void mark_start(std::uint32_t w) { c_.starts[w >> 7] |= std::uint64_t{1} << ((w >> 1) & 63); }
    void clear_start(std::uint32_t w) { c_.starts[w >> 7] &= ~(std::uint64_t{1} << ((w >> 1) & 63)); }

    static std::uint16_t size_in(std::uint16_t w) { return static_cast<std::uint16_t>(w & ~free_bit); }
    std::uint16_t size_at(std::uint32_t w) const { return size_in(word(w)); }
    bool is_free(std::uint32_t w) const { return word(w) & free_bit; }

    // The block whose word is at w is real: it starts where a block starts
    // and ends where the next one starts (or at the end of the segment).
    bool is_whole_block(std::uint32_t w) const {
        if (w < first_word || w >= segment_end - 1 || (w & 1) || !starts_at(w)) return false;
        const std::uint32_t next = w + 2 + size_at(w);
        return next == segment_end || (next < segment_end && starts_at(next));
    }
    bool is_live(std::uint32_t w) const { return is_whole_block(w) && !is_free(w); }

    // Lays out a free block of the given size at w: word, footer, list.
    void make_free(std::uint32_t w, std::uint16_t size) {
        const auto tagged = static_cast<std::uint16_t>(size | free_bit);
        set_word(w, tagged);
        set_word(w + size, tagged); // the footer; the word itself when size is 0
        mark_start(w);
        if (size >= min_listed_size) push(w, size);
    }

    // Takes the free block at w off its list, if it is on one.
    void unlist(std::uint32_t w) {
        const std::uint16_t size = size_at(w);
        if (size < min_listed_size) return;
        const std::uint16_t next = word(w + 2);
        const std::uint16_t prev = word(w + 4);
        const unsigned k = class_of(size);
        if (prev != no_link) set_word(prev + 2u, next);
        else c_.heads[k] = next;
        if (next != no_link) set_word(next + 4u, prev);
        if (c_.heads[k] == no_link) c_.nonempty[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
    }

    // A free block of at least size bytes, taken off its list; or 0.
    std::uint32_t take_fit(std::uint16_t size) {
        const unsigned k = class_of(size);
        // Blocks of the request's own class may be smaller than it: try the
        // head only, then any block of a larger class, all of which fit.
        if (std::uint16_t h = c_.heads[k]; h != no_link && size_at(h) >= size) {
            unlist(h);
            return h;
        }
        for (unsigned i = (k + 1) >> 6; i < c_.nonempty.size(); ++i) {
            std::uint64_t bits = c_.nonempty[i];
            if (i == (k + 1) >> 6) bits &= ~std::uint64_t{0} << ((k + 1) & 63);
            if (bits == 0) continue;
            const unsigned found = i * 64 + static_cast<unsigned>(std::countr_zero(bits));
            const std::uint16_t h = c_.heads[found];
            unlist(h);
            return h;
        }
        return 0;
    }

    // The used block at w becomes exactly size bytes; what is left beyond
    // it becomes a free block, merged with a free block after it.
    void carve(std::uint32_t w, std::uint16_t have, std::uint16_t size) {
        set_word(w, size);
        if (have == size) return;
        const std::uint32_t rest = w + 2 + size;
        auto rest_size = static_cast<std::uint16_t>(have - size - 2);
        const std::uint32_t after = rest + 2 + rest_size;
        if (after < segment_end && starts_at(after) && is_free(after)) {
            unlist(after);
            clear_start(after);
            rest_size = static_cast<std::uint16_t>(rest_size + 2 + size_at(after));
        }
        make_free(rest, rest_size);
    }

    std::uint32_t alloc(std::uint16_t size) {
        const std::uint32_t w = take_fit(size);
        if (w == 0) return 0;
        carve(w, size_at(w), size);
        return w;
    }

    // Frees the live block at w, merging it with free neighbours.
    void release(std::uint32_t w) {
        std::uint32_t size = size_at(w);
        const std::uint32_t next = w + 2 + size;
        if (next < segment_end && is_free(next)) {
            unlist(next);
            clear_start(next);
            size += 2 + size_at(next);
        }
        if (w > first_word) {
            const std::uint16_t footer = word(w - 2);
            const std::uint32_t prev_size = size_in(footer);
            if ((footer & free_bit) && w >= first_word + 2 + prev_size) {
                const std::uint32_t prev = w - 2 - prev_size;
                if (starts_at(prev) && word(prev) == footer) {
                    unlist(prev);
                    clear_start(w);
                    size += 2 + prev_size;
                    w = prev;
                }
            }
        }
        make_free(w, static_cast<std::uint16_t>(size));
    }

    std::uint32_t resize(std::uint32_t w, std::uint16_t size) {
        const std::uint16_t have = size_at(w);
        if (size <= have) {
            carve(w, have, size);
            return w;
        }
        const std::uint32_t next = w + 2 + have;
        if (next < segment_end && is_free(next)) {
            const std::uint32_t joined = have + 2u + size_at(next);
            if (joined >= size) {
                unlist(next);
                clear_start(next);
                carve(w, static_cast<std::uint16_t>(joined), size);
                return w;
            }
        }
        const std::uint32_t moved = alloc(size);
        if (moved == 0) return 0;
        std::memcpy(c_.base + moved + 2, c_.base + w + 2, have);
        release(w);
        return moved;
    }

    std::int16_t check(selector sel) const {
        std::array<std::byte, seg_header_size> expected;
        write_header(expected.data(), sel);
        const std::byte *h = c_.base;
        if (std::memcmp(h, expected.data(), seg_header_size) != 0) {
            for (std::size_t i = 0; i < seg_header_size; ++i)
                if (h[i] != std::byte{0}) return seg_heap_bad_begin;
            return seg_heap_empty;
        }
        std::size_t blocks = 0;
        std::uint32_t w = first_word;
        while (w != segment_end) {
            if (w > segment_end - 2 || !starts_at(w)) return seg_heap_bad_node;
            w += 2u + size_at(w);
            if (w > segment_end) return seg_heap_bad_node;
            ++blocks;
        }
        std::size_t marked = 0;
        for (std::uint64_t bits : c_.starts) marked += static_cast<std::size_t>(std::popcount(bits));
        return blocks == marked ? seg_heap_ok : seg_heap_bad_node;
    }

private:
    void push(std::uint32_t w, std::uint16_t size) {
        const unsigned k = class_of(size);
        const std::uint16_t head = c_.heads[k];
        set_word(w + 2, head);
        set_word(w + 4, no_link);
        if (head != no_link) set_word(head + 4u, static_cast<std::uint16_t>(w));
        c_.heads[k] = static_cast<std::uint16_t>(w);
        c_.nonempty[k >> 6] |= std::uint64_t{1} << (k & 63);
    }

    segment_control &c_;
};

constexpr std::uint16_t even(std::uint16_t size) { return static_cast<std::uint16_t>((size + 1u) & ~1u); }

// The word offset of the block at a block offset, or 0 when it is none.
std::uint32_t live_word(segment_control &c, std::uint16_t offset) {
    const std::uint32_t w = offset - 2u;
    return offset >= first_word + 2 && heap(c).is_live(w) ? w : 0;
}

} // namespace

selector seg_heap_create(std::uint16_t) {
    // The segment is always 64 KB: the size asked for is what task memory
    // needs to start with, and the run time's heap grows to the segment's end.
    segment_table &t = table();
    if (t.free_selectors.empty() && t.controls.size() >= 0xFFFF) return 0;
    std::byte *buffer = host::segment_alloc();
    if (!buffer) return 0;
    auto *c = new (std::nothrow) segment_control;
    if (!c) {
        host::segment_free(buffer);
        return 0;
    }
    selector sel;
    if (!t.free_selectors.empty()) {
        sel = t.free_selectors.back();
        t.free_selectors.pop_back();
        t.controls[sel - 1] = c;
    } else {
        t.controls.push_back(c);
        sel = static_cast<selector>(t.controls.size());
    }
    c->base = buffer;
    write_header(buffer, sel);
    heap(*c).make_free(first_word, seg_largest_block);
    return sel;
}

std::uint16_t seg_heap_alloc(selector sel, std::uint16_t size) {
    segment_control *c = control_of(sel);
    if (!c || size > seg_largest_block) return seg_no_block;
    const std::uint32_t w = heap(*c).alloc(even(size));
    return w ? static_cast<std::uint16_t>(w + 2) : seg_no_block;
}

bool seg_heap_free(selector sel, std::uint16_t offset) {
    segment_control *c = control_of(sel);
    if (!c || offset == 0 || offset == seg_no_block) return false;
    const std::uint32_t w = live_word(*c, offset);
    if (w == 0) return false;
    heap(*c).release(w);
    return true;
}

std::uint16_t seg_heap_size(selector sel, std::uint16_t offset) {
    segment_control *c = control_of(sel);
    if (!c) return 0;
    const std::uint32_t w = live_word(*c, offset);
    return w ? heap(*c).size_at(w) : 0;
}

std::uint16_t seg_heap_resize(selector sel, std::uint16_t offset, std::uint16_t size) {
    segment_control *c = control_of(sel);
    if (!c || size > seg_largest_block) return seg_no_block;
    const std::uint32_t w = live_word(*c, offset);
    if (w == 0) return seg_no_block;
    const std::uint32_t moved = heap(*c).resize(w, even(size));
    return moved ? static_cast<std::uint16_t>(moved + 2) : seg_no_block;
}

std::int16_t seg_heap_release(selector sel) {
    segment_control *c = control_of(sel);
    if (!c) return -1;
    host::segment_free(c->base);
    delete c;
    segment_table &t = table();
    t.controls[sel - 1] = nullptr;
    t.free_selectors.push_back(sel);
    return 0;
}

std::int16_t seg_heap_check(selector sel) {
    segment_control *c = control_of(sel);
    return c ? heap(*c).check(sel) : seg_heap_not_segment;
}

std::byte *seg_heap_base(selector sel) {
    segment_control *c = control_of(sel);
    return c ? c->base : nullptr;
}

bool seg_heap_is_block(selector sel, std::uint16_t offset) {
    segment_control *c = control_of(sel);
    return c && live_word(*c, offset) != 0;
}

} // namespace torvel
