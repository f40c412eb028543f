/*
 * Checks the little-endian 16-bit coefficient readers and the 64-bit shift helpers at and past
 * their edges. A read that needs a byte beyond the buffer yields 0. That includes the largest
 * size_t offset, where at + 1 wraps. Shifts by 64 or more fill with the sign on the right and give
 * 0 on the left.
 */
#include <doctest/doctest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "trovik/sensors/bosch.hpp"

using namespace trovik::sensors::bosch;

TEST_CASE("coefficient reads and shifts stay inside their operands") {
    // Exactly sized, so that a read past the end shows.
    const std::vector<std::uint8_t> coefficients{0x34, 0x12, 0xCD, 0xAB};
    struct Read {
        std::size_t at;
        std::uint16_t unsigned_value;
        std::int16_t signed_value;
    };
    // Bytes 0xCD, 0xAB taken low byte first give 0xABCD, which as int16 is 43981 - 65536 = -21555.
    // Offset 3 leaves only one byte, so it reads as 0, the same as a read wholly past the end.
    const Read reads[] = {
        {0, 0x1234, 0x1234}, {2, 0xABCD, -21555}, {3, 0, 0}, {4, 0, 0}, {std::numeric_limits<std::size_t>::max(), 0, 0},
    };
    for (const Read& r : reads) {
        CAPTURE(r.at);
        CHECK(u16le(coefficients, r.at) == r.unsigned_value);
        CHECK(s16le(coefficients, r.at) == r.signed_value);
    }
    // An empty buffer has no pair of bytes at offset 0 either.
    CHECK(u16le({}, 0) == 0);

    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    struct Shift {
        std::int64_t value;
        unsigned by;
        std::int64_t right;
        std::int64_t left;
    };
    // -5 >> 1 is -3, since the right shift rounds toward minus infinity. highest << 62 keeps its
    // two low one bits at the top, 0xC000000000000000, which is -2^62. lowest << 63 shifts its
    // only one bit out.
    const Shift shifts[] = {
        {-5, 1, -3, -10},     {1, 63, 0, lowest},
        {-1, 63, -1, lowest}, {1, 64, 0, 0},
        {-1, 64, -1, 0},      {highest, 64, 0, 0},
        {lowest, 200, -1, 0}, {0, 64, 0, 0},
        {-5, 0, -5, -5},      {highest, 62, 1, -(std::int64_t{1} << 62)},
        {lowest, 63, -1, 0},
    };
    for (const Shift& s : shifts) {
        CAPTURE(s.value);
        CAPTURE(s.by);
        CHECK(shr64(s.value, s.by) == s.right);
        CHECK(shl64(s.value, s.by) == s.left);
    }
}
