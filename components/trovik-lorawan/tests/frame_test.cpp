/*
 * Checks the 256-byte cap on PhyPayload. Each way of growing it (extend, append, push_back) that
 * would pass 256 bytes must throw std::length_error and leave the held bytes as they were, while
 * growth up to exactly 256 succeeds.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "trovik/lorawan/frame.hpp"

namespace trovik::lorawan {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST_CASE("a frame never grows past 256 bytes, and a growth refused leaves it as it was") {
    struct Case {
        const char* name;
        std::size_t held;  // bytes already in the frame
        std::function<void(PhyPayload&)> grow;
    };
    // In the wrapping case 10 + (SIZE_MAX - 5) is 4 in size_t arithmetic, so a bound tested by
    // adding first would let it through.
    const Case cases[] = {
        {"room past the end", 0, [](PhyPayload& f) { f.extend(300); }},
        {"room for a size that wraps", 10, [](PhyPayload& f) { f.extend(SIZE_MAX - 5); }},
        {"bytes past the end", 250, [](PhyPayload& f) { f.append(Bytes(7, 0xEE)); }},
        {"a byte into a full frame", 256, [](PhyPayload& f) { f.push_back(0xEE); }},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        PhyPayload frame;
        frame.append(Bytes(c.held, 0xAB));
        CHECK_THROWS_AS(c.grow(frame), std::length_error);
        CHECK(frame.as_bytes().size() == c.held);
        // Counting 0xAB shows that no refused call wrote part of its bytes.
        CHECK(std::ranges::count(frame.as_bytes(), 0xAB) == static_cast<std::ptrdiff_t>(c.held));
    }

    // Up to the last byte, every way of growing fits.
    PhyPayload frame;
    frame.append(Bytes(250, 0xAB));
    // 250 + 5 = 255, so the push_back takes the last byte, and extend(0) and an empty append still
    // succeed on the full frame.
    CHECK(frame.extend(5).size() == 5);
    frame.push_back(0xCD);
    CHECK(frame.size() == 256);
    CHECK(frame.as_bytes().back() == 0xCD);
    CHECK(frame.extend(0).empty());
    frame.append({});
    CHECK(frame.size() == 256);
}

}  // namespace
}  // namespace trovik::lorawan
