#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "trovik/mavlink/messages.hpp"

using namespace trovik::mavlink;

TEST_CASE("a payload is written only into a buffer that holds all of it") {
    MissionItemInt item;
    item.seq = 7;
    item.mission_type = 2;
    SetPositionTargetLocalNed local;
    local.coordinate_frame = 1;
    SetPositionTargetGlobalInt global;
    global.coordinate_frame = 6;
    struct Case {
        const char* name;
        std::size_t wire_len;
        std::function<std::size_t(std::span<std::uint8_t>)> encode;
    };
    const Case cases[] = {
        {"MISSION_ITEM_INT", MissionItemInt::kWireLen, [&](std::span<std::uint8_t> out) { return item.encode(out); }},
        {"SET_POSITION_TARGET_LOCAL_NED", SetPositionTargetLocalNed::kWireLen,
         [&](std::span<std::uint8_t> out) { return local.encode(out); }},
        {"SET_POSITION_TARGET_GLOBAL_INT", SetPositionTargetGlobalInt::kWireLen,
         [&](std::span<std::uint8_t> out) { return global.encode(out); }},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // Each buffer is exactly its own length, so a write past it shows.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, c.wire_len - 1}) {
            CAPTURE(size);
            std::vector<std::uint8_t> out(size, 0xEE);
            CHECK(c.encode(out) == 0);
            CHECK(std::ranges::count(out, 0xEE) == static_cast<std::ptrdiff_t>(size));
        }
        std::vector<std::uint8_t> out(c.wire_len + 3, 0xEE);
        CHECK(c.encode(out) == c.wire_len);
        CHECK(std::ranges::count(std::span(out).last(3), 0xEE) == 3);  // nothing past the payload
        CHECK(out[c.wire_len - 1] != 0xEE);                            // the last field is written
    }
}
