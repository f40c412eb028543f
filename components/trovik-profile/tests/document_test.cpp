/*
 * Tests the document layer: the Writer's indented layout and number forms, and the Reader's
 * record, map, array and skip readers with their error texts. Reader::record takes a RecordShape,
 * which pairs an array of key names with an array of required flags. It calls back with each
 * field's index so the callback can read that field from the same Reader, and a false return
 * leaves the message in error().
 */
#include <doctest/doctest.h>

#include <limits>
#include <string>
#include <vector>

#include "trovik/profile/document.hpp"

using namespace trovik::profile::document;

// 1e13 and 1e16 come out in exponent form while 0.3 stays plain, NaN is written as null and the
// largest 64-bit unsigned integer is written exactly. The key's quote is escaped while its UTF-8
// bytes pass through unchanged, so the expected text splices those bytes between two raw literals.
TEST_CASE("the writer lays out nested records two spaces a level, empty ones closed at once") {
    Writer out;
    out.begin_object();
    out.key("empty");
    out.begin_object();
    out.end_object();
    out.key("list");
    out.begin_array();
    out.number(1e13f);
    out.number(0.3);
    out.number(1e16);
    out.number(std::numeric_limits<float>::quiet_NaN());
    out.integer(18446744073709551615u);
    out.begin_array();
    out.end_array();
    out.end_array();
    out.key("k\"\xc3\xa9");
    out.boolean(false);
    out.end_object();
    CHECK(out.text() == R"({
  "empty": {},
  "list": [
    1e+13,
    0.3,
    1e+16,
    null,
    18446744073709551615,
    []
  ],
  "k\")"
                        "\xc3\xa9"
                        R"(": false
})");
}

TEST_CASE("a record of one key counts its one element") {
    static constexpr std::string_view keys[] = {"only"};
    static constexpr bool required[] = {true};
    constexpr RecordShape shape{"One", keys, required};
    std::string value;
    // The array form is short at required index 0, which is reported as length 0 at column 2, the
    // closing bracket.
    Reader empty("[]");
    CHECK_FALSE(empty.record(shape, [&](std::size_t) { return empty.string(value); }));
    CHECK(empty.error() == "invalid length 0, expected struct One with 1 element at line 1 column 2");

    // Column 4 is the unknown key's closing quote, so the key is refused before its value is read.
    Reader unknown("{\"x\": 1}");
    CHECK_FALSE(unknown.record(shape, [&](std::size_t) { return unknown.string(value); }));
    CHECK(unknown.error() == "unknown field `x`, expected `only` at line 1 column 4");

    // Blanks before and after the record are accepted, and finish() succeeds because only
    // whitespace follows.
    Reader ok(" [\"v\"] ");
    CHECK(ok.record(shape, [&](std::size_t) { return ok.string(value); }));
    CHECK(ok.finish());
    CHECK(value == "v");
}

TEST_CASE("a value of the wrong type is named; the end of the text where it should stand is refused as such") {
    const auto refusal = [](std::string_view text) {
        Reader in(text);
        CHECK_FALSE(in.wrong_type("enum Viz"));
        return in.error();
    };
    CHECK(refusal("null") == "invalid type: null, expected enum Viz at line 1 column 4");
    CHECK(refusal(" [1]") == "invalid type: sequence, expected enum Viz at line 1 column 1");
    CHECK(refusal("") == "EOF while parsing a value at line 1 column 0");
    CHECK(refusal("\n  ") == "EOF while parsing a value at line 2 column 2");
}

TEST_CASE("values nest at most 128 levels, counted from the document, whatever reads them") {
    const auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    static constexpr std::string_view keys[] = {"any"};
    static constexpr bool required[] = {true};
    constexpr RecordShape shape{"Holder", keys, required};
    const auto read = [&](const std::string& text) {
        Reader in(text);
        const bool read = in.record(shape, [&](std::size_t) { return in.skip(); }) && in.finish();
        return read ? std::string("read") : in.error();
    };
    // The holder is the first level; its bracket starts the line, its value's
    // first bracket is column 8.
    CHECK(read("{\"any\":" + arrays(127) + "}") == "read");
    // The holder plus 128 arrays makes level 129, whose bracket sits at column 8 + 127 = 135.
    CHECK(read("{\"any\":" + arrays(128) + "}") == "recursion limit exceeded at line 1 column 135");
    // 100 000 levels fail at the same bracket, the first one past the limit.
    CHECK(read("{\"any\":" + arrays(100'000) + "}") == "recursion limit exceeded at line 1 column 135");
    // The holder's bracket is level 1 at column 1 and each `{"a":` is five characters, so level
    // 129 is at 2 + 5 × 127 = 637; the depth error comes before the unclosed text is noticed.
    std::string objects = "[";
    for (int i = 0; i < 100'000; ++i)
        objects += "{\"a\":";
    CHECK(read(objects) == "recursion limit exceeded at line 1 column 637");

    // A record given as an array, a map and a plain array count as levels too.
    const std::string holding = "[{\"k\":[" + arrays(125) + "]}]";
    Reader mixed(holding);
    std::vector<std::string> names;
    CHECK(mixed.record(shape, [&](std::size_t) {
        return mixed.map(names, [&](std::size_t) { return mixed.array([&](std::size_t) { return mixed.skip(); }); });
    }));
    // The record, the map and the outer array take levels 1 to 3, so 126 more arrays reach level
    // 129, and its bracket is at 8 + 125 = 133.
    const std::string too_deep = "[{\"k\":[" + arrays(126) + "]}]";
    Reader deeper(too_deep);
    CHECK_FALSE(deeper.record(shape, [&](std::size_t) {
        return deeper.map(names, [&](std::size_t) { return deeper.array([&](std::size_t) { return deeper.skip(); }); });
    }));
    CHECK(deeper.error() == "recursion limit exceeded at line 1 column 133");
}

// The shape is checked before any input is read, so the callback never runs in either form and the
// message carries no location.
TEST_CASE("a shape whose required flags do not match its keys is refused before anything is read") {
    static constexpr std::string_view keys[] = {"a", "b", "c"};
    static constexpr bool required[] = {true};
    constexpr RecordShape shape{"R", keys, required};
    for (std::string_view text : {"[1]", "{\"a\": 1}"}) {
        CAPTURE(text);
        Reader in(text);
        std::size_t fields_read = 0;
        CHECK_FALSE(in.record(shape, [&](std::size_t) {
            ++fields_read;
            return in.skip();
        }));
        CHECK(in.error() == "struct R has 3 keys but 1 required flags");
        CHECK(fields_read == 0);
    }
}
