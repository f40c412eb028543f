/*
 * Exercises the CBOR codec's writer, reader and error conversion. The writer cases cover float
 * narrowing and shortest heads. The error cases cover how reader and writer failures turn into
 * codec errors. The reader case checks that values with no exact JSON counterpart come back as
 * distinct item kinds rather than being converted. Expected bytes are compared as lowercase hex
 * through the test helpers.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

#include "test_util.hpp"
#include "trovik/codec/cbor.hpp"

using namespace trovik;
using namespace codec_test;

// Each value must come back out of the narrower width unchanged for that width to be chosen.
// Infinities and the quiet NaN fit exactly in half, so they take the shortest form too.
TEST_CASE("floats take the narrowest width that holds them exactly") {
    const struct {
        double value;
        const char* bytes;
    } cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {1.0, "f93c00"},
        {65504.0, "f97bff"},
        {0x1p-24, "f90001"},        // smallest half subnormal
        {0x1p-14, "f90400"},        // smallest half normal
        {0x3FFp-24, "f903ff"},      // largest half subnormal
        {0x1p-25, "fa33000000"},    // below half's reach
        {0x801p-11, "fa3f801000"},  // 12 significant bits: too many for half
        {65536.0, "fa47800000"},
        {std::numeric_limits<float>::max(), "fa7f7fffff"},
        {0x1p-149, "fa00000001"},
        {0.1, "fb3fb999999999999a"},
        {0x1p128, "fb47f0000000000000"},
        {5e-324, "fb0000000000000001"},
        {std::numeric_limits<double>::infinity(), "f97c00"},
        {-std::numeric_limits<double>::infinity(), "f9fc00"},
        {std::numeric_limits<double>::quiet_NaN(), "f97e00"},
    };
    // CAPTURE makes a failing check report which value it was writing.
    for (const auto& c : cases) {
        CAPTURE(c.value);
        core::Bytes out;
        codec::cbor::append_float(out, c.value);
        CHECK(hex(out) == c.bytes);
    }
}

// An argument up to 23 lives in the initial byte itself. Above that, the smallest of 1, 2, 4 or 8
// following bytes is used. For example, 24 gives 0x18 then one byte 0x18.
TEST_CASE("heads are written in their shortest form") {
    const struct {
        std::uint8_t major;
        std::uint64_t value;
        const char* bytes;
    } cases[] = {
        {0, 23, "17"},
        {0, 24, "1818"},
        {1, 255, "38ff"},
        {2, 256, "590100"},
        {3, 65535, "79ffff"},
        {4, 65536, "9a00010000"},
        {5, 0xFFFFFFFF, "baffffffff"},
        {6, 0x100000000, "db0000000100000000"},
    };
    for (const auto& c : cases) {
        core::Bytes out;
        codec::cbor::append_head(out, c.major, c.value);
        CHECK(hex(out) == c.bytes);
    }
    // A head whose size was set by hand shows no more than it holds.
    codec::cbor::EncodedHead head{};
    // 200 is far past the nine bytes the array holds, and core::first_held cuts the view to
    // max_head_size.
    head.size = 200;
    CHECK(head.view().size() == codec::cbor::max_head_size);
}

TEST_CASE("reader and writer failures become codec errors") {
    using codec::cbor::ReadError;
    // With no offset the message stands alone. With offset 7 the text ", at byte 7" is appended.
    CHECK(codec::cbor::read_error({ReadError::Kind::Semantic, std::nullopt, "no such thing"}).display() ==
          "codec error: no such thing");
    CHECK(codec::cbor::read_error({ReadError::Kind::Semantic, 7, "no such thing"}).display() ==
          "codec error: no such thing, at byte 7");
    CHECK(codec::cbor::write_error({"out of room"}).display() == "codec error: out of room");
    // An empty write error falls back to a fixed message.
    CHECK(codec::cbor::write_error({}).display() == "codec error: the CBOR could not be written");
}

TEST_CASE("the reader keeps what JSON cannot hold for the conversion to judge") {
    // Only the first two entries of the three-entry map are checked.
    const auto item = codec::cbor::read(unhex("a3c34a0000000000000000000141ff3bffffffffffffffffc1f5617800"));
    REQUIRE(item);
    const auto& map = std::get<codec::cbor::Map>(item->data);
    REQUIRE(map.size() == 3);
    // The bignum keeps its sign flag and its leading zero bytes as written.
    CHECK(std::get<codec::cbor::Bignum>(map[0].key.data) == codec::cbor::Bignum{true, unhex("00000000000000000001")});
    CHECK(std::get<core::Bytes>(map[0].value.data) == unhex("ff"));
    // A CBOR negative integer stands for -1-n, so n at the uint64 maximum is -2^64, beyond
    // std::int64_t; it is kept as Negative rather than narrowed.
    CHECK(std::get<codec::cbor::Negative>(map[1].key.data).n == std::numeric_limits<std::uint64_t>::max());
    const auto& tagged = std::get<codec::cbor::Tagged>(map[1].value.data);
    CHECK(tagged.tag == 1);
    CHECK(std::get<codec::cbor::Simple>(tagged.content->data).value == codec::cbor::simple_true);
}
