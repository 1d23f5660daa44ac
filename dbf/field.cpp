// Field lookup: the first descriptor whose name matches the caller's, on at
// most 10 characters, ignoring the case of ASCII letters only.
//
// The first keyed_field_limit descriptors are looked up by their keys in the
// slot's facts, a block of eight at a time with no branch inside a block:
// with fields asked for at random, a loop that stops at the match mispredicts
// its exit on nearly every call. The descriptors after them are compared in
// the image, as the rule is written.
#include <bit>

#include "dbf/dbf.h"

namespace torvel {
namespace {

constexpr std::uint16_t key_block = 8;

// The stored name is the descriptor's first field_name_width bytes; a
// shorter one ends with a NUL.
bool name_matches(std::span<const std::uint8_t> stored, const char *name) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto wanted = static_cast<std::uint8_t>(name[i]);
        if (stored[i] == 0 || wanted == 0) return stored[i] == wanted;
        if (ascii_fold(stored[i]) != ascii_fold(wanted)) return false;
    }
    return true;
}

// The first keyed descriptor whose key is key, or -1.
std::int16_t find_keyed(const dbf_facts &facts, const dbf_name_key &key) {
    for (std::uint16_t block = 0; block < facts.keyed; block += key_block) {
        const std::uint16_t end = facts.keyed - block < key_block ? facts.keyed : block + key_block;
        unsigned hits = 0;
        for (std::uint16_t i = block; i < end; ++i)
            hits |= static_cast<unsigned>((facts.key_head[i] == key.head) & (facts.key_tail[i] == key.tail))
                    << (i - block);
        if (hits != 0) return static_cast<std::int16_t>(block + std::countr_zero(hits));
    }
    return -1;
}

} // namespace

std::int16_t dbf_find_field(std::int16_t slot, const char *name) {
    if (name == nullptr) return -1;
    const dbf_facts &facts = dbf_slots[slot].facts;
    const byte_span image = dbf_image(slot);
    std::uint16_t from = 0;
    if (facts.known) {
        if (const std::int16_t found = find_keyed(facts, dbf_key_of(name)); found >= 0) return found;
        from = facts.keyed;
    }
    const std::uint16_t fields = dbf_field_count(dbf_header_length(image));
    for (std::uint16_t i = from; i < fields; ++i) {
        const auto stored = image.bytes(dbf_descriptor_at(i) + desc_name, field_name_width);
        // A descriptor outside the image cannot be named; a validated image
        // holds them all.
        if (stored.size() == field_name_width && name_matches(stored, name)) return static_cast<std::int16_t>(i);
    }
    return -1;
}

dbf_placed_field dbf_slot_field(std::int16_t slot, std::uint16_t index) {
    const dbf_facts &facts = dbf_slots[slot].facts;
    if (facts.known && index < facts.keyed) return facts.fields[index];
    const dbf_field_info f = dbf_field_of(dbf_image(slot), index);
    return {f.offset, f.length, f.type, f.decimals};
}

} // namespace torvel
