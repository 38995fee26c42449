// A whole-file comparison that names the first differing offset, so that a
// failure says where a save wrote what it should not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace testpe {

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
