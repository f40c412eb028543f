/*
 * Checks write_le and read_le on widths of one to four bytes, least significant byte first.
 * Writing keeps only the low bytes that fit the width, and reading returns that truncated value.
 * At width 5, the fifth byte is written as zero.
 */
#include <doctest/doctest.h>

#include <array>
#include <cstdint>

#include "trovik/core/little_endian.hpp"

using namespace trovik::core;

TEST_CASE("little-endian fields read and write their widths") {
    struct Case {
        int bytes;
        std::uint32_t value;
        std::array<std::uint8_t, 4> wire;
        std::uint32_t read_back;  // what survives the width
    };
    const Case cases[] = {
        {1, 0x1FF, {0xFF, 0, 0, 0}, 0xFF},
        {2, 0x1234, {0x34, 0x12, 0, 0}, 0x1234},
        {3, 0xAB123456, {0x56, 0x34, 0x12, 0}, 0x123456},
        {4, 0x80000001, {0x01, 0, 0, 0x80}, 0x80000001},
    };
    for (const Case& c : cases) {
        CAPTURE(c.bytes);
        std::array<std::uint8_t, 4> out{};
        write_le(out.data(), c.value, c.bytes);
        CHECK(out == c.wire);
        CHECK(read_le(out.data(), c.bytes) == c.read_back);
    }
    // Past the fourth byte a 32-bit value has only zeros to give.
    std::array<std::uint8_t, 6> wide;
    // The 0xEE fill shows which bytes write_le touched: the sixth byte, past the width, keeps it.
    wide.fill(0xEE);
    write_le(wide.data(), 0x11223344, 5);
    CHECK(wide == std::array<std::uint8_t, 6>{0x44, 0x33, 0x22, 0x11, 0x00, 0xEE});
}
