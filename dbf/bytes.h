// Bounds-checked little-endian reads over a table image.
//
// Every read of a table image goes through a byte_span: a position is a
// 64-bit offset from the image's first byte, so that no sum or product of
// header numbers can wrap past the end, and a read the span does not hold
// answers 0 (an empty span for bytes()) instead of touching memory outside
// it. Validation asks holds() before it reads, so that it can refuse the
// image rather than see those zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvel {

class byte_span {
public:
    constexpr byte_span() = default;
    constexpr byte_span(const std::uint8_t *data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    constexpr std::size_t size() const { return size_; }

    // Whether the length bytes from offset all lie inside the span.
    constexpr bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    constexpr std::uint8_t u8(std::uint64_t offset) const { return holds(offset, 1) ? data_[offset] : std::uint8_t{0}; }

    constexpr std::uint16_t u16(std::uint64_t offset) const {
        if (!holds(offset, 2)) return 0;
        return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }

    constexpr std::uint32_t u32(std::uint64_t offset) const {
        if (!holds(offset, 4)) return 0;
        return static_cast<std::uint32_t>(data_[offset]) | static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(data_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(data_[offset + 3]) << 24;
    }

    // The length bytes from offset, or an empty span when they do not all
    // lie inside.
    constexpr std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t length) const {
        if (!holds(offset, length)) return {};
        return {data_ + offset, static_cast<std::size_t>(length)};
    }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace torvel
