/*
 * Checks the address module's wire bytes and frame lengths, its reserved and general-call tests,
 * and that each function refuses addresses beyond the 7-bit or 10-bit range.
 */
#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

#include "trovik/hal/address.hpp"

using namespace trovik::hal;

TEST_CASE("address frames put the address and the R/W bit on the wire") {
    struct Case {
        std::uint16_t address;
        bool ten_bit;
        bool read;
        std::vector<std::uint8_t> frame;
    };
    // 7-bit: 0x50 read is 0x50<<1|1 = 0xA1. 10-bit: 0x250 has bits 9-8 equal to 2, so its first
    // byte is 0xF0|2<<1 = 0xF4 and its second is the low byte 0x50. 0x3FF read gives 0xF0|3<<1|1 =
    // 0xF7, then 0xFF.
    const Case cases[] = {
        {0x50, false, true, {0xA1}},    {0x50, false, false, {0xA0}},       {0x00, false, false, {0x00}},
        {0x7F, false, true, {0xFF}},    {0x3FF, true, false, {0xF6, 0xFF}}, {0x3FF, true, true, {0xF7, 0xFF}},
        {0x000, true, true, {0xF1, 0}}, {0x17F, true, false, {0xF2, 0x7F}}, {0x250, true, false, {0xF4, 0x50}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.address);
        CAPTURE(c.ten_bit);
        auto frame = address::frame(c.address, c.ten_bit, c.read);
        REQUIRE(frame);
        CHECK(std::vector<std::uint8_t>(frame->view().begin(), frame->view().end()) == c.frame);
        // frame_len must agree with the length of the frame actually produced.
        CHECK(address::frame_len(c.address, c.ten_bit) == c.frame.size());
    }
    // A frame whose length was set by hand shows no more than it holds.
    address::Frame frame;
    frame.len = 41;
    CHECK(frame.view().size() == 2);
}

TEST_CASE("reserved and general-call addresses") {
    // The edges of both reserved ranges: 7 and 0x78 are reserved, while 8 and 0x77 are not.
    CHECK(address::is_reserved(7, false) == true);
    CHECK(address::is_reserved(0x78, false) == true);
    CHECK(address::is_reserved(0x7F, false) == true);
    CHECK(address::is_reserved(8, false) == false);
    CHECK(address::is_reserved(0x77, false) == false);
    CHECK(address::is_reserved(0, true) == false);
    CHECK(address::is_reserved(0x3FF, true) == false);
    CHECK(address::is_general_call(0, false) == true);
    // Address 0 in 10-bit form is not the general call, which these checks accept only in 7-bit
    // form.
    CHECK(address::is_general_call(0, true) == false);
    CHECK(address::is_general_call(1, false) == false);
}

TEST_CASE("an address beyond the range asked for is refused by every function") {
    for (auto [address, ten_bit] : {std::pair<std::uint16_t, bool>{0x80, false}, {0x400, true}, {0xFFFF, true}}) {
        CAPTURE(address);
        CHECK(!address::frame(address, ten_bit, false));
        CHECK(!address::frame_len(address, ten_bit));
        CHECK(!address::is_reserved(address, ten_bit));
        CHECK(!address::is_general_call(address, ten_bit));
    }
    // 0x80 is out of range only as a 7-bit address; as a 10-bit one it frames in two bytes.
    CHECK(address::frame_len(0x80, true) == 2u);
    CHECK(address::OutOfRange{}.message() == "I2C address is out of range");
}
