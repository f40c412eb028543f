/*
 * Checks the core text helpers against fixed inputs, with most cases in tables that pair raw bytes
 * with the expected text or parse result. The cases pin down how each helper treats invalid UTF-8:
 * validation refuses it, the lossy conversion replaces it byte by byte, trimming stops at it, and
 * decoding returns -1 without moving its position. They also fix the exact message each Error kind
 * displays.
 */
#include <doctest/doctest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "trovik/core/error.hpp"
#include "trovik/core/text.hpp"

using namespace trovik::core;

TEST_CASE("debug quoting escapes what a reader could not see") {
    CHECK(text::debug_quoted("a/b") == "\"a/b\"");
    CHECK(text::debug_quoted("q\"b\\s") == "\"q\\\"b\\\\s\"");
    // The length of 4 is given because the leading NUL would end a plain C string; NUL, tab, CR
    // and LF get short escapes.
    CHECK(text::debug_quoted(std::string_view("\0\t\r\n", 4)) == "\"\\0\\t\\r\\n\"");
    // Other control bytes, DEL included, use the braced hex form without leading zeros, and the
    // multi-byte character checked below is escaped the same way by its code point, while the
    // accented letter and symbol before it stay as their bytes.
    CHECK(text::debug_quoted("\x07") == "\"\\u{7}\"");
    CHECK(text::debug_quoted("\x7f") == "\"\\u{7f}\"");
    CHECK(text::debug_quoted("caf\xc3\xa9 \xe2\x98\x83") == "\"caf\xc3\xa9 \xe2\x98\x83\"");
    CHECK(text::debug_quoted("\xe2\x80\x8b") == "\"\\u{200b}\"");
    // A single quote needs no escape inside double quotes.
    CHECK(text::debug_quoted("'") == "\"'\"");
}

TEST_CASE("prefixed hex pads to the whole width") {
    // The width counts the 0x prefix: 0xff at width 6 gets two zeros to make six characters, while
    // 0x1ff is already five at width 4 and is left alone; zero prints one digit and pads like any
    // other value.
    CHECK(text::hex_prefixed(0xa517, 6) == "0xa517");
    CHECK(text::hex_prefixed(0xff, 6) == "0x00ff");
    CHECK(text::hex_prefixed(0x1ff, 4) == "0x1ff");
    CHECK(text::hex_prefixed(0, 4) == "0x00");
    // A width below the text, however far, pads nothing.
    for (const int width : {0, -5, INT_MIN})
        CHECK(text::hex_prefixed(1, width) == "0x1");
}

TEST_CASE("bytes to hex and back") {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    // Spaces may follow any whole byte and upper-case digits are read, but every byte must be two
    // adjacent digits.
    const Case cases[] = {
        {"", Bytes{}},
        {"00ff7a", Bytes{0x00, 0xff, 0x7a}},
        {"0123456789abcdef", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
        {"ABcd", Bytes{0xab, 0xcd}},
        {"83 01 02 ", Bytes{0x83, 0x01, 0x02}},
        {"8", std::nullopt},     // a digit without its pair
        {"8 3", std::nullopt},   // a byte split by a space
        {"0x10", std::nullopt},  // no prefix
        {"g0", std::nullopt},
        {"1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        CAPTURE(c.text);
        CHECK(text::bytes_from_hex(c.text) == c.bytes);
        // Only rows without spaces or upper case are printed back, since hex_bytes writes
        // lower-case pairs with no separators.
        if (c.bytes && c.text.find_first_of(" ABCDEF") == std::string_view::npos)
            CHECK(text::hex_bytes(*c.bytes) == c.text);
    }
    // A fixed array takes exactly its length.
    CHECK(text::array_from_hex<3>("00ff7a") == std::array<std::uint8_t, 3>{0x00, 0xff, 0x7a});
    // Too few or too many digits for the array's three bytes both give nothing, as do digits
    // outside hex.
    CHECK_FALSE(text::array_from_hex<3>("00ff"));
    CHECK_FALSE(text::array_from_hex<3>("00ff7a10"));
    CHECK_FALSE(text::array_from_hex<1>("zz"));
}

TEST_CASE("white space trimming follows Unicode White_Space") {
    CHECK(text::trim_white_space(" 7\n") == "7");
    // Multi-byte white space at either end is trimmed as well as ASCII; all-white text trims to
    // empty and inner spaces stay.
    CHECK(text::trim_white_space("\xe2\x80\x83x\xc2\xa0") == "x");
    CHECK(text::trim_white_space("  ") == "");
    CHECK(text::trim_white_space("a b") == "a b");
    // A stray byte is no white space, even behind a white-space character it
    // could be mistaken to belong to.
    CHECK(text::trim_white_space("148\xe2\x80\xaf\x82") == "148\xe2\x80\xaf\x82");
    // Trimming stops at a stray byte: the space outside it is removed, while the one on its far
    // side stays because the trim never passes it.
    CHECK(text::trim_white_space("7 \x80 ") == "7 \x80");
    CHECK(text::trim_white_space(" \x80 7") == "\x80 7");
}

TEST_CASE("errors display their kind and text") {
    // Each message is the kind's fixed phrase, a colon, a space and the given text; closed takes
    // no text and shows only its phrase.
    CHECK(Error::closed().display() == "resource is closed");
    CHECK(Error::io("disk full").display() == "io error: disk full");
    CHECK(Error::transport_fault("x").display() == "transport error: x");
    CHECK(Error::codec("bad").display() == "codec error: bad");
    CHECK(Error::auth("no").display() == "authentication error: no");
    CHECK(Error::unsupported("retained messages").display() == "unsupported capability: retained messages");
}

TEST_CASE("utf-8 validation refuses overlongs and surrogates") {
    CHECK(text::is_valid_utf8("plain"));
    // A four-byte sequence is accepted; refused are a byte that never starts a sequence, an
    // overlong two-byte form, an encoded surrogate and a sequence cut short.
    CHECK(text::is_valid_utf8("\xf0\x9f\x98\x80"));
    CHECK_FALSE(text::is_valid_utf8("\xff"));
    CHECK_FALSE(text::is_valid_utf8("\xc0\xaf"));
    CHECK_FALSE(text::is_valid_utf8("\xed\xa0\x80"));
    CHECK_FALSE(text::is_valid_utf8("\xe2\x82"));
}

TEST_CASE("decoding UTF-8 at or past the end of the text gives nothing and moves nowhere") {
    // "hé", held without a terminator after it.
    const std::vector<char> bytes{'h', '\xc3', '\xa9'};
    // The view ends exactly at the vector's last byte, so a read past size() would leave the
    // vector's storage.
    const std::string_view s(bytes.data(), bytes.size());
    std::size_t pos = 0;
    // Each call that succeeds returns the code point and moves pos past its bytes: one for h, two
    // for the accented letter, ending at 3.
    CHECK(text::decode_utf8(s, pos) == 'h');
    CHECK(text::decode_utf8(s, pos) == 0xE9);
    CHECK(pos == 3);
    // At the end, one past it and at SIZE_MAX, decoding returns -1 and pos keeps its value.
    for (const std::size_t at : {std::size_t{3}, std::size_t{4}, SIZE_MAX}) {
        CAPTURE(at);
        pos = at;
        CHECK(text::decode_utf8(s, pos) == -1);
        CHECK(pos == at);
    }
    pos = 1;
    CHECK(text::decode_utf8(s.substr(0, 2), pos) == -1);  // cut inside the sequence
    CHECK(pos == 1);
}

TEST_CASE("lossy UTF-8 shows each byte that is not text as U+FFFD") {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // Each byte that does not start a whole valid sequence becomes its own three-byte replacement
    // character, so a cut two-byte prefix gives two of them and a surrogate's three bytes give
    // three.
    const Case cases[] = {
        {"", ""},
        {"28-0316a279c1ff/w1_slave", "28-0316a279c1ff/w1_slave"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"28-\xff", "28-\xef\xbf\xbd"},
        {"\xc0\xaf.", "\xef\xbf\xbd\xef\xbf\xbd."},                  // an overlong, byte by byte
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                    // cut short at the end
        {"\xed\xa0\x80z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},  // a surrogate
    };
    for (const Case& c : cases) {
        CAPTURE(c.bytes);
        CHECK(text::utf8_lossy(c.bytes) == c.text);
    }
}

TEST_CASE("JSON strings escape only quotes, backslashes and control characters") {
    struct Case {
        std::string_view in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string_view("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        // append_json_quoted appends, so each case starts from an empty string.
        std::string out;
        trovik::core::text::append_json_quoted(out, c.in);
        CHECK(out == std::string(c.out));
    }
}
