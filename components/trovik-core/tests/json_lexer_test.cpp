/*
 * Tests the JSON lexer, which a reader drives token by token. peek_token skips white space and
 * shows the next token's first character, or nothing at the end. read_string, read_number or
 * read_literal then consumes that token. A read that fails returns false and leaves a message with
 * a line and column in error().
 */
#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "trovik/core/json_lexer.hpp"

using namespace trovik::core::json;

TEST_CASE("the lexer reads tokens where a reader asks for them") {
    Lexer lex(" \n \"a\\u00e9\\ud83d\\ude00\" -12 1.5e3 18446744073709551615 -0 true");
    std::string s;
    REQUIRE(lex.peek_token() == '"');
    REQUIRE(lex.read_string(s));
    CHECK(s == "a\xc3\xa9\xf0\x9f\x98\x80");
    CHECK(lex.position_after() == " at line 2 column 22");

    Number n;
    REQUIRE(lex.peek_token() == '-');
    REQUIRE(lex.read_number(n));
    // Number is a variant: -12 comes back as int64, 1.5e3 as double, and the value past int64's
    // range as uint64.
    CHECK(std::get<std::int64_t>(n) == -12);
    REQUIRE(lex.peek_token());
    REQUIRE(lex.read_number(n));
    CHECK(std::get<double>(n) == 1500.0);
    REQUIRE(lex.peek_token());
    REQUIRE(lex.read_number(n));
    CHECK(std::get<std::uint64_t>(n) == 18446744073709551615u);
    REQUIRE(lex.peek_token());
    // -0 is read as a double, so its sign survives where an integer zero would lose it.
    REQUIRE(lex.read_number(n));
    CHECK(std::signbit(std::get<double>(n)));
    REQUIRE(lex.peek_token() == 't');
    REQUIRE(lex.read_literal("true"));
    CHECK_FALSE(lex.peek_token());
}

TEST_CASE("every read at the end of the text refuses, and taking a byte there takes none") {
    // One byte, held without a terminator after it.
    const std::vector<char> text{'7'};
    // Held without a terminator, so any read past the single byte would leave the buffer.
    const std::string_view held(text.data(), text.size());
    Lexer lex(held);
    lex.advance();
    // An advance at the end leaves the offset where it is.
    lex.advance();  // nothing left to take
    CHECK(lex.offset() == 1);
    Number n;
    CHECK_FALSE(lex.read_number(n));
    CHECK(lex.error() == "EOF while parsing a value at line 1 column 1");
    Lexer strings(held);
    strings.advance();
    std::string s;
    CHECK_FALSE(strings.read_string(s));
    CHECK(strings.error() == "EOF while parsing a value at line 1 column 1");
    Lexer literals(held);
    literals.advance();
    literals.advance();
    CHECK_FALSE(literals.read_literal("true"));
    CHECK(literals.error() == "EOF while parsing a value at line 1 column 1");
}

TEST_CASE("the lexer refuses malformed tokens with their position") {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected value at line 1 column 4"},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.text));
        Lexer lex(c.text);
        // The first character of each text picks the reader: a string, the literal true, or
        // otherwise a number.
        const char first = *lex.peek_token();
        std::string s;
        Number n;
        const bool ok = first == '"'   ? lex.read_string(s)
                        : first == 't' ? lex.read_literal("true")
                                       : lex.read_number(n);
        CHECK_FALSE(ok);
        CHECK(lex.error() == std::string(c.error));
    }
}
