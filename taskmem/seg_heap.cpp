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
// blocks are merged, except those held on a quick list.
//
// Quick lists: a freed block of up to quick_largest bytes is not merged at
// once but held, still marked free, on a singly linked list of blocks of its
// exact size, from which the next request of that size takes it back. Only
// when a request finds no room otherwise are the held blocks merged (flush),
// so that a request fails only when the merged heap cannot hold it.
//
// Beside the segment, in the library's own memory: the list heads, a bitmap
// of the classes that have free blocks, a bitmap of where blocks start and
// one of the blocks held on quick lists.
// The bitmap lets an offset be recognised as a live block in constant time,
// so that a freed or interior pointer is refused instead of corrupting the
// heap, and a damaged size word is caught before it is followed.
#include "taskmem/seg_heap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "frame/host/host.h"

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

// Quick lists: one per even size from 2 (room for the link) to this.
constexpr std::uint16_t quick_largest = 512;
constexpr unsigned quick_count_of_lists = quick_largest / 2 + 1;
constexpr bool is_quick_size(std::uint16_t size) { return size >= 2 && size <= quick_largest; }
// Blocks held per list at most, so that a flush stays short.
constexpr std::uint8_t quick_list_limit = 32;
// A request may take a held block up to this many bytes larger, leaving a
// rest of a word or a small held block.
constexpr unsigned quick_search_span = 6;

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
    std::array<std::uint16_t, quick_count_of_lists> quick{};  // word offsets, no_link = empty
    std::array<std::uint8_t, quick_count_of_lists> quick_length{};
    std::array<std::uint64_t, segment_end / 2 / 64> held{};   // blocks on quick lists
    std::uint32_t held_count = 0;
};

// The segment table: selector s names controls[s]; 0 names none. Plain
// static arrays, so that a lookup costs one load and nothing here is
// destroyed before the unload routine runs.
constinit std::array<segment_control *, 0x10000> controls{};
constinit std::array<selector, 0xFFFF> free_selectors{}; // released, most recent last
constinit std::size_t free_count = 0;
constinit std::uint32_t selectors_issued = 0;

segment_control *control_of(selector sel) { return controls[sel]; }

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
    bool is_held(std::uint32_t w) const { return (c_.held[w >> 7] >> ((w >> 1) & 63)) & 1; }
    void flip_held(std::uint32_t w) { c_.held[w >> 7] ^= std::uint64_t{1} << ((w >> 1) & 63); }
    // A free block that may be merged: free and not held on a quick list.
    bool is_mergeable(std::uint32_t w) const { return is_free(w) && !is_held(w); }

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

    // Whether link may name a block on list k: a free, unheld block of that
    // class. The links lie inside free blocks, where a client that writes
    // into memory it has freed can change them; no link is followed or
    // written through unless it passes.
    bool is_listed_node(std::uint32_t link, unsigned k) const {
        if (link < first_word || link > segment_end - 2 - min_listed_size || (link & 1) || !starts_at(link))
            return false;
        const std::uint16_t w = word(link);
        return (w & free_bit) && !is_held(link) && size_in(w) >= min_listed_size && class_of(size_in(w)) == k;
    }

    // Forgets list k, when a link on it proved false: its blocks stay free
    // and come back as their neighbours are freed.
    void drop_list(unsigned k) {
        c_.heads[k] = no_link;
        c_.nonempty[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
    }

    // The head of list k, or 0.
    std::uint32_t head_of(unsigned k) {
        const std::uint16_t h = c_.heads[k];
        if (h != no_link && !is_listed_node(h, k)) {
            drop_list(k);
            return 0;
        }
        return h;
    }

    // Takes the free block at w off its list, if it is on one.
    void unlist(std::uint32_t w) {
        const std::uint16_t size = size_at(w);
        if (size < min_listed_size) return;
        const unsigned k = class_of(size);
        std::uint16_t next = word(w + 2);
        const std::uint16_t prev = word(w + 4);
        if (next != no_link && !is_listed_node(next, k)) next = no_link;
        const bool linked_from_prev = prev != no_link && is_listed_node(prev, k) && word(prev + 2u) == w;
        if (linked_from_prev) set_word(prev + 2u, next);
        else if (c_.heads[k] == w) c_.heads[k] = next;
        if (next != no_link && word(next + 4u) == w) set_word(next + 4u, linked_from_prev ? prev : no_link);
        if (c_.heads[k] == no_link) drop_list(k);
    }

    // A free block of at least size bytes, taken off its list; or 0.
    std::uint32_t take_fit(std::uint16_t size) {
        const unsigned k = class_of(size);
        // Blocks of the request's own class may be smaller than it: try the
        // head only, then any block of a larger class, all of which fit.
        if (const std::uint32_t h = head_of(k); h != 0 && size_at(h) >= size) {
            unlist(h);
            return h;
        }
        for (unsigned i = (k + 1) >> 6; i < c_.nonempty.size();) {
            std::uint64_t bits = c_.nonempty[i];
            if (i == (k + 1) >> 6) bits &= ~std::uint64_t{0} << ((k + 1) & 63);
            if (bits == 0) {
                ++i;
                continue;
            }
            const unsigned found = i * 64 + static_cast<unsigned>(std::countr_zero(bits));
            if (const std::uint32_t h = head_of(found)) {
                unlist(h);
                return h;
            }
        }
        // Last, the rest of the request's own class, so that a request fails
        // only when no free block can hold it. The walk is bounded, as a
        // damaged list could run in a circle.
        std::uint32_t w = head_of(k);
        for (unsigned steps = 0; w != 0 && steps < segment_end / 8; ++steps) {
            if (size_at(w) >= size) {
                unlist(w);
                return w;
            }
            const std::uint16_t next = word(w + 2);
            w = next != no_link && is_listed_node(next, k) ? next : 0;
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
        if (after < segment_end && starts_at(after) && is_mergeable(after)) {
            unlist(after);
            clear_start(after);
            rest_size = static_cast<std::uint16_t>(rest_size + 2 + size_at(after));
        }
        make_free(rest, rest_size);
    }

    std::uint32_t alloc(std::uint16_t size) {
        if (is_quick_size(size)) {
            // An exact fit first, else a held block a few bytes larger,
            // whose rest is held in turn.
            const unsigned last = std::min<unsigned>(size + quick_search_span, quick_largest);
            for (unsigned have = size; have <= last; have += 2) {
                if (c_.quick[have / 2] == no_link) continue;
                if (const std::uint32_t w = take_held(static_cast<std::uint16_t>(have))) {
                        set_word(w, size);
                    if (have != size) hold_rest(w + 2 + size, static_cast<std::uint16_t>(have - size - 2));
                    return w;
                }
            }
        }
        std::uint32_t w = take_fit(size);
        if (w == 0 && c_.held_count > 0) {
            flush();
            w = take_fit(size);
        }
        if (w == 0) return 0;
        carve(w, size_at(w), size);
        return w;
    }

    // The rest of a split held block: held too when it can be, else a free
    // block merged with a free block after it (a held block may have had
    // one; the block before the rest is in use).
    void hold_rest(std::uint32_t w, std::uint16_t size) {
        mark_start(w);
        if (is_quick_size(size) && c_.quick_length[size / 2u] < quick_list_limit) return hold(w, size);
        std::uint32_t merged = size;
        const std::uint32_t after = w + 2 + size;
        if (after < segment_end && starts_at(after) && is_mergeable(after)) {
            unlist(after);
            clear_start(after);
            merged += 2u + size_at(after);
        }
        make_free(w, static_cast<std::uint16_t>(merged));
    }

    // Frees the live block at w: onto its quick list, or merged at once.
    void free_block(std::uint32_t w) {
        const std::uint16_t size = size_at(w);
        if (!is_quick_size(size)) return release(w);
        if (c_.quick_length[size / 2u] == quick_list_limit) return release(w);
        hold(w, size);
    }

    void hold(std::uint32_t w, std::uint16_t size) {
        const unsigned k = size / 2u;
        ++c_.quick_length[k];
        set_word(w, static_cast<std::uint16_t>(size | free_bit));
        set_word(w + 2, c_.quick[k]);
        c_.quick[k] = static_cast<std::uint16_t>(w);
        flip_held(w);
        ++c_.held_count;
    }

    // Frees the block at w, merging it with free neighbours.
    void release(std::uint32_t w) {
        std::uint32_t size = size_at(w);
        const std::uint32_t next = w + 2 + size;
        if (next < segment_end && is_mergeable(next)) {
            unlist(next);
            clear_start(next);
            size += 2 + size_at(next);
        }
        if (w > first_word) {
            const std::uint16_t footer = word(w - 2);
            const std::uint32_t prev_size = size_in(footer);
            if ((footer & free_bit) && w >= first_word + 2 + prev_size) {
                const std::uint32_t prev = w - 2 - prev_size;
                if (starts_at(prev) && !is_held(prev) && word(prev) == footer) {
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
        if (next < segment_end && is_mergeable(next)) {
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
        free_block(w);
        return moved;
    }

    // Merges every block held on the quick lists.
    void flush() {
        for (std::uint16_t &head : c_.quick) {
            const auto size = static_cast<std::uint16_t>((&head - c_.quick.data()) * 2);
            for (std::uint32_t w; (w = take_held(size)) != 0;) release(w);
        }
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
    // The next block held on the quick list of this size, or 0. A link that
    // names no held block of the size (the client wrote into a freed block)
    // ends the list: what it held stays unused rather than handed out twice.
    std::uint32_t take_held(std::uint16_t size) {
        std::uint16_t &head = c_.quick[size / 2u];
        const std::uint32_t w = head;
        if (w == no_link) return 0;
        if (w < first_word || w > segment_end - 2 || (w & 1) || !starts_at(w) || !is_held(w) ||
            word(w) != (size | free_bit)) {
            head = no_link;
            c_.quick_length[size / 2u] = 0;
            return 0;
        }
        head = word(w + 2);
        --c_.quick_length[size / 2u];
        flip_held(w);
        --c_.held_count;
        return w;
    }

    void push(std::uint32_t w, std::uint16_t size) {
        const unsigned k = class_of(size);
        const auto head = static_cast<std::uint16_t>(head_of(k));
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
    if (free_count == 0 && selectors_issued >= 0xFFFF) return 0;
    std::byte *buffer = host::segment_alloc();
    if (!buffer) return 0;
    auto *c = new (std::nothrow) segment_control;
    if (!c) {
        host::segment_free(buffer);
        return 0;
    }
    const selector sel = free_count > 0 ? free_selectors[--free_count] : static_cast<selector>(++selectors_issued);
    controls[sel] = c;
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
    heap(*c).free_block(w);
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
    controls[sel] = nullptr;
    free_selectors[free_count++] = sel;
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
