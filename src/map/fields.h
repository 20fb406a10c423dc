#pragma once

#include <cstdint>
#include <span>

namespace mapscripts {

// A decompressed map, or a piece of one, as read-only bytes. Every offset
// into it is a byte offset; none is aligned.
using ImageBytes = std::span<const std::uint8_t>;

// True when the `length` bytes at `offset` lie inside `bytes`. Offsets come
// from a map's own fields, so they may be negative or far beyond the end;
// the comparison is arranged so that it cannot overflow. This is the one
// bounds test of every walk over a map.
[[nodiscard]] constexpr bool fits(ImageBytes bytes, std::int64_t offset, std::int64_t length) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    return offset >= 0 && length >= 0 && length <= size && offset <= size - length;
}

// Every number inside a map is a signed 32-bit two's-complement word stored
// big-endian. The value is assembled with shifts, so the host's byte order
// never matters. The caller has made sure that fits(bytes, offset, 4).
[[nodiscard]] inline std::int32_t readBE32(ImageBytes bytes, std::int64_t offset) {
    const std::uint8_t* at = bytes.data() + offset;
    const std::uint32_t word = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                               (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
    return static_cast<std::int32_t>(word);
}

// The caller has made sure that fits(bytes, offset, 4).
inline void writeBE32(std::span<std::uint8_t> bytes, std::int64_t offset, std::int32_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    std::uint8_t* at = bytes.data() + offset;
    at[0] = static_cast<std::uint8_t>(word >> 24);
    at[1] = static_cast<std::uint8_t>(word >> 16);
    at[2] = static_cast<std::uint8_t>(word >> 8);
    at[3] = static_cast<std::uint8_t>(word);
}

}  // namespace mapscripts
