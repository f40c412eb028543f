/*
 * Checks the bounded lookups. entry_or answers a table's entry for an enumeration value, or a
 * fallback past the table's end. first_held gives a view of an array's leading elements, never
 * longer than the array.
 */
#include <doctest/doctest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "trovik/core/bounded.hpp"

using namespace trovik::core;

namespace {

enum class Colour : std::uint8_t { Red, Green, Blue };
constexpr std::string_view colour_names[] = {"red", "green", "blue"};
constexpr std::array<int, 3> colour_codes{10, 20, 30};

}  // namespace

TEST_CASE("a table indexed by an enumeration answers its fallback past its end") {
    struct Case {
        Colour colour;
        std::string_view name;
        int code;
    };
    // 3 is one past the last enumerator and 255 is the most the underlying byte holds; both land
    // past the end of the three-entry tables.
    for (const Case c : {Case{Colour::Red, "red", 10}, Case{Colour::Blue, "blue", 30}, Case{Colour{3}, "", -1},
                         Case{Colour{255}, "", -1}}) {
        CAPTURE(static_cast<int>(c.colour));
        CHECK(entry_or(colour_names, c.colour, std::string_view{}) == c.name);
        CHECK(entry_or(colour_codes, c.colour, -1) == c.code);
    }
    // entry_or can be used in a constant expression.
    static_assert(entry_or(colour_names, Colour::Green, std::string_view{}) == "green");
}

TEST_CASE("the first elements of an array are never more than it holds") {
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    struct Case {
        std::size_t count, size;
    };
    // Counts of 5 and SIZE_MAX are both clamped to the four elements, and the view always starts
    // at the array's first element.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{4, 4}, Case{5, 4}, Case{SIZE_MAX, 4}}) {
        CAPTURE(c.count);
        const auto view = first_held(bytes, c.count);
        CHECK(view.size() == c.size);
        CHECK(view.data() == bytes.data());
    }
}
