// The one codec of the PE layer: the little-endian values a PE file holds,
// read from and written to bytes in memory on any host. Every reader and
// writer of fields (the file view, the save plan, the checksum, the field
// routines) goes through these.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace le {

// The unsigned value of sizeof(T) little-endian bytes at `at`: one load on
// a little-endian host.
template <std::unsigned_integral T> inline T Load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        T swapped = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) {
            swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xFF));
        }
        value = swapped;
    }
    return value;
}

// The value of `bytes` little-endian bytes at `at` (1, 2, 4 or 8; any other
// count of up to 8 bytes too, byte by byte).
inline std::uint64_t Load(const void* at, std::size_t bytes) {
    switch (bytes) {
    case 1:
        return Load<std::uint8_t>(at);
    case 2:
        return Load<std::uint16_t>(at);
    case 4:
        return Load<std::uint32_t>(at);
    case 8:
        return Load<std::uint64_t>(at);
    default: {
        const auto* b = static_cast<const std::uint8_t*>(at);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes && i < 8; ++i) {
            value |= std::uint64_t{b[i]} << (8 * i);
        }
        return value;
    }
    }
}

// Writes the low `bytes` bytes of value (up to 8) at `at`, least
// significant first: a value too wide for them is cut, never spilled.
inline void Store(void* at, std::uint64_t value, std::size_t bytes) {
    auto* b = static_cast<std::uint8_t*>(at);
    for (std::size_t i = 0; i < bytes && i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The same bytes as a string, for a run of bytes to write.
inline std::string Bytes(std::uint64_t value, std::size_t bytes) {
    std::string out(bytes, '\0');
    Store(out.data(), value, bytes);
    return out;
}

} // namespace le
