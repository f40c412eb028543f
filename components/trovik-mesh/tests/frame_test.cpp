#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "trovik/mesh/crc.hpp"
#include "trovik/mesh/frame.hpp"

using namespace trovik::mesh;

TEST_CASE("a checksum covers only the bytes it is given, however few") {
    const std::uint8_t payload[] = {'h', 'e', 'l', 'l', 'o'};
    const Frame frame = Frame::make(0x01020304, 0x0A0B0C0D, 0x0506, payload).value();
    const auto bytes = frame.bytes();
    CHECK(Frame::checksum(bytes) == (bytes[bytes.size() - 2] << 8 | bytes.back()));

    // Every shorter run of the frame, down to none, each in a buffer of its
    // own length so that a read past it shows.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        CAPTURE(n);
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        // The header but its hop limit, then what stands between the header
        // and the last two bytes.
        std::vector<std::uint8_t> covered(cut.begin(),
                                          cut.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 11)));
        if (n >= kHeaderLen + 2) covered.insert(covered.end(), cut.begin() + kHeaderLen, cut.end() - 2);
        CHECK(Frame::checksum(cut) == crc16(covered));
    }
}

// Only `make` and `parse` build a frame, so none is ever shorter than its
// header and CRC.
static_assert(!std::is_default_constructible_v<Frame>);
