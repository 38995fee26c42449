// A whole-file comparison that names the first differing offset, so that a
// failure says where a save wrote what it should not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testpe {

// The whole content of the file at path: none when it cannot be opened.
inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void ExpectSameBytes(const std::vector<std::uint8_t>& actual,
                            const std::vector<std::uint8_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "first difference at offset 0x" << std::hex << i << ": 0x"
                          << int(actual[i]) << " instead of 0x" << int(expected[i]);
            return;
        }
    }
}

} // namespace testpe
