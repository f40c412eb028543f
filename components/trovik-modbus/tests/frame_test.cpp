/*
 * Doctest cases for framing and message parsing. They check the CRC against its standard check
 * value, the request builders against known frames, and the count and length limits of builders
 * and frames. They also cover parsing and framing as a round trip, exception decoding, request
 * validation field by field, and the reading of reply PDUs. Expected frames are written as hex
 * text and turned into bytes by hex; with_crc appends a CRC computed here where no literal frame
 * is given.
 */
#include <doctest/doctest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trovik/core/text.hpp"
#include "trovik/modbus/adu.hpp"
#include "trovik/modbus/crc.hpp"
#include "trovik/modbus/pdu.hpp"
#include "trovik/modbus/request.hpp"
#include "trovik/modbus/response.hpp"

namespace {

using namespace trovik::modbus;
using Bytes = std::vector<std::uint8_t>;

// Dereferences without a check, so every string given must be valid hex.
Bytes hex(std::string_view text) { return *trovik::core::text::bytes_from_hex(text); }
Bytes bytes_of(const Adu& adu) { return {adu.as_bytes().begin(), adu.as_bytes().end()}; }
// `body` framed with its CRC, low byte first.
Bytes with_crc(Bytes body) {
    const std::uint16_t crc = crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

}  // namespace

TEST_CASE("the CRC is CRC-16/MODBUS") {
    // An empty input returns the initial value unchanged.
    CHECK(crc16({}) == 0xFFFF);
    const std::string digits = "123456789";
    // 0x4B37 is the standard check value of CRC-16/MODBUS over these nine ASCII digits.
    CHECK(crc16({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}) == 0x4B37);
}

TEST_CASE("request builders frame the published examples") {
    // Bits are packed low first: 1,0,1,1,0,0,1,1 is 0xCD and the last 1,0 is 0x01, giving the CD
    // 01 in the frame below.
    const std::vector<bool> ten{true, false, true, true, false, false, true, true, true, false};
    // 10 and 258 travel as 00 0A and 01 02.
    const std::uint16_t two[] = {10, 258};
    const std::uint16_t reply[] = {0x1234, 0xABCD};
    struct Case {
        const char* name;
        Adu adu;
        const char* want;
    };
    const Case cases[] = {
        {"read holding", Pdu::read_holding_registers(0, 10).to_adu(1), "01 03 00 00 00 0A C5 CD"},
        {"coil on", Pdu::write_single_coil(172, true).to_adu(17), "11 05 00 AC FF 00 4E 8B"},
        {"multiple coils", Pdu::write_multiple_coils(19, ten)->to_adu(1), "01 0F 00 13 00 0A 02 CD 01 72 CB"},
        {"multiple registers", Pdu::write_multiple_registers(1, two)->to_adu(1),
         "01 10 00 01 00 02 04 00 0A 01 02 92 30"},
        {"holding reply", Pdu::read_holding_registers_reply(reply)->to_adu(1), "01 03 04 12 34 AB CD 00 20"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(bytes_of(c.adu) == hex(c.want));
    }
    CHECK(bytes_of(Pdu::write_single_coil(172, false).to_adu(17)) == with_crc(hex("11 05 00 AC 00 00")));
}

TEST_CASE("value counts bound the builders") {
    using K = ModbusError::Kind;
    // 1968 coils pack to 246 bytes. With the function, start, count and byte count, the PDU is 252
    // bytes and the frame 255.
    CHECK(Pdu::write_multiple_coils(0, std::vector<bool>(1968))->to_adu(1).as_bytes().size() == 255);
    CHECK(Pdu::write_multiple_coils(0, std::vector<bool>(1969)).error().kind == K::ValueCount);
    CHECK(Pdu::write_multiple_coils(0, {}).error().kind == K::ValueCount);
    const std::vector<std::uint16_t> w123(123), w124(124), w125(125), w126(126);
    CHECK(Pdu::write_multiple_registers(0, w123)->to_adu(1).as_bytes().size() == 255);
    CHECK(Pdu::write_multiple_registers(0, w124).error().kind == K::ValueCount);
    // 125 registers are 250 bytes; with the function and byte count the PDU is 252, framed as 255.
    CHECK(Pdu::read_input_registers_reply(w125)->to_adu(1).as_bytes().size() == 255);
    CHECK(Pdu::read_input_registers_reply(w126).error().kind == K::ValueCount);
    // 252 data bytes plus the function code make the largest PDU, 253 bytes, which frames as 256.
    CHECK(Pdu::raw(0x41, Bytes(252))->to_adu(1).as_bytes().size() == 256);
    CHECK(Pdu::raw(0x41, Bytes(253)).error().kind == K::LongFrame);
    // A function with its high bit set and no data frames as the 4-byte minimum.
    CHECK(Pdu::raw(0xC1, {})->to_adu(1).as_bytes().size() == 4);
}

TEST_CASE("parsing a frame checks its length and CRC, in that order") {
    using K = ModbusError::Kind;
    // A frame that is too short or too long fails before any CRC is computed.
    CHECK(Adu::parse(Bytes(3)).error().kind == K::ShortFrame);
    CHECK(Adu::parse(Bytes(257)).error().kind == K::LongFrame);
    // The last CRC byte is altered: computed 0xCDC5 against carried 0xCEC5.
    const auto bad = Adu::parse(hex("01 03 00 00 00 0A C5 CE"));
    CHECK(bad.error() == ModbusError::crc_mismatch(0xCDC5, 0xCEC5));
    CHECK(bad.error().message() == "modbus CRC mismatch: expected 0xcdc5, found 0xcec5");
    // The unit byte is not checked, so 0xF8 parses.
    CHECK(Adu::parse(with_crc({0xF8, 0x03, 0x00}))->unit() == 0xF8);
}

TEST_CASE("framing takes a PDU only as long as one frame carries") {
    using K = ModbusError::Kind;
    struct Case {
        std::size_t pdu;
        std::optional<K> refused;
    };
    // 253 is the longest PDU a frame carries; 254 and beyond are LongFrame.
    for (const Case c :
         {Case{0, K::ShortFrame}, Case{1, {}}, Case{253, {}}, Case{254, K::LongFrame}, Case{1000, K::LongFrame}}) {
        CAPTURE(c.pdu);
        const Bytes pdu(c.pdu, 0x03);
        const auto framed = Adu::frame(0x11, pdu);
        if (c.refused) {
            CHECK(framed.error().kind == *c.refused);
        } else {
            REQUIRE(framed);
            // What was framed reads back whole.
            const auto read = Adu::parse(framed->as_bytes());
            REQUIRE(read);
            CHECK(read->unit() == 0x11);
            CHECK(Bytes(read->pdu().begin(), read->pdu().end()) == pdu);
        }
    }
}

TEST_CASE("an exception reply names a known code") {
    // Unit 1, function 0x03 with the exception bit set, and code 02.
    const auto two = Adu::parse(hex("01 83 02 C0 F1"));
    REQUIRE(two);
    CHECK(two->exception() == Exception::IllegalDataAddress);
    CHECK(Bytes(two->pdu().begin(), two->pdu().end()) == hex("83 02"));
    // Codes missing from the table name no exception.
    for (std::uint8_t code : {0x00, 0x07, 0x09, 0x0C})
        CHECK_FALSE(Adu::parse(with_crc({0x01, 0x83, code}))->exception());
    // An exception function with no code byte.
    CHECK_FALSE(Adu::parse(with_crc({0x01, 0x83}))->exception());
    // A function byte without the high bit.
    CHECK_FALSE(Adu::parse(with_crc({0x01, 0x03, 0x02}))->exception());
    CHECK(exception_text(Exception::GatewayTargetFailed) == "gateway target device failed to respond");
    CHECK(exception_code(Exception::MemoryParityError) == 0x08);
    // A value no exception has, made by a cast, names nothing.
    for (const std::uint8_t value : {9, 200}) {
        CHECK(exception_code(static_cast<Exception>(value)) == 0);
        CHECK(exception_text(static_cast<Exception>(value)).empty());
    }
}

TEST_CASE("requests are checked field by field") {
    struct Case {
        const char* pdu;
        std::optional<Exception> refused;
    };
    // The cases cover an unknown function, a short PDU, a coil value other than on or off, byte
    // counts that disagree with the quantity, and a trailing byte. They also cover the edges of
    // 2000 and 2001 bits (07 D0, 07 D1) and of 125 and 126 registers (7D, 7E).
    const Case cases[] = {
        {"", Exception::IllegalFunction},
        {"07 00 00 00 01", Exception::IllegalFunction},
        {"01 00 00 00", Exception::IllegalDataValue},
        {"05 00 01 12 34", Exception::IllegalDataValue},
        {"05 00 01 FF 00", std::nullopt},
        {"0F 00 00 00 0A 02 CD 01", std::nullopt},
        {"0F 00 00 00 0A 03 CD 01", Exception::IllegalDataValue},
        {"0F 00 00 00 0A 02 CD 01 00", Exception::IllegalDataValue},
        {"0F 00 00 00 0A", Exception::IllegalDataValue},
        {"10 00 00 00 01 02 12 34", std::nullopt},
        {"10 00 00 00 01 01 12 34", Exception::IllegalDataValue},
        {"01 00 00 07 D0", std::nullopt},
        {"01 00 00 07 D1", Exception::IllegalDataValue},
        {"01 00 00 00 00", Exception::IllegalDataValue},
        {"03 00 00 00 7D", std::nullopt},
        {"03 00 00 00 7E", Exception::IllegalDataValue},
        {"03 00 00 00 01 00", Exception::IllegalDataValue},
        {"06 FF FF AB CD", std::nullopt},
    };
    for (const Case& c : cases) {
        CAPTURE(c.pdu);
        const Bytes pdu = hex(c.pdu);
        const auto r = Request::parse(pdu);
        if (c.refused)
            CHECK(r.error() == *c.refused);
        else
            CHECK(r.has_value());
    }
    const Bytes coil = hex("05 00 01 FF 00");
    CHECK(Request::parse(coil)->on);
    // Start 00 13 reads as 19.
    const Bytes coils = hex("0F 00 13 00 0A 02 CD 01");
    const auto r = Request::parse(coils);
    CHECK(r->start == 19);
    CHECK(r->coils().to_vector() == std::vector<bool>{true, false, true, true, false, false, true, true, true, false});
}

TEST_CASE("replies are read by their byte count") {
    // Byte count 2 fits any count from 9 to 16; 17 needs three bytes.
    const Bytes pdu = hex("01 02 CD 01");
    CHECK(response::coils(pdu, 10)->to_vector() ==
          std::vector<bool>{true, false, true, true, false, false, true, true, true, false});
    CHECK(response::coils(pdu, 9)->size() == 9);
    CHECK(response::coils(pdu, 16)->size() == 16);
    CHECK_FALSE(response::coils(pdu, 17));
    // 4088 bits are more than the 2040 a one-byte count can carry.
    CHECK_FALSE(response::coils(hex("01 02 FF FF"), 2040 + 8 * 256));
    // Counts so large that rounding them up to whole bytes would wrap to none.
    CHECK_FALSE(response::coils(hex("01 00"), SIZE_MAX));
    // SIZE_MAX - 6 would round up to exactly 0.
    CHECK_FALSE(response::coils(hex("01 00"), SIZE_MAX - 6));
    // A view never claims more bits than its bytes hold.
    const Bytes two(2, 0xFF);
    // Two bytes hold 16 bits, so a count of 17 is clamped.
    CHECK(Coils(two, 17).size() == 16);
    CHECK(Coils(two, 17).to_vector() == std::vector<bool>(16, true));
    CHECK(Coils({}, SIZE_MAX).to_vector().empty());
    // The most bits a one-byte count carries.
    Bytes full(2 + 255, 0xFF);
    // full[1] stays 0xFF, the byte count for 255 data bytes.
    full[0] = 0x01;
    CHECK(response::coils(full, 2040)->size() == 2040);
    // The function byte is not examined, so the bit reply reads as one register, 0xCD01.
    CHECK(response::registers(pdu)->to_vector() == std::vector<std::uint16_t>{0xCD01});
    // Byte count 3 is odd.
    CHECK_FALSE(response::registers(hex("03 03 00 01 02")));
    // Byte count 4 is followed by only two bytes.
    CHECK_FALSE(response::registers(hex("03 04 00 01")));
    // There is no byte count at all.
    CHECK_FALSE(response::registers(hex("83")));
}
