#pragma once
// Reads of fixed storage by a number a caller holds: an enumeration that
// indexes a table, a length field beside an array. An enumeration with a fixed
// underlying type holds any value of that type once cast, and a public length
// field holds whatever was set, so neither is trusted to stay inside.
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>

namespace trovik::core {

// The entry of `table` that `value` indexes, or `fallback` past its end.
template <class Table, class Enum, class T>
    requires std::is_enum_v<Enum>
constexpr T entry_or(const Table& table, Enum value, T fallback) noexcept {
    const auto i = static_cast<std::size_t>(value);
    return i < std::size(table) ? T(table[i]) : fallback;
}

// The first `count` elements of `array`, and never more than it holds.
template <class T, std::size_t N>
constexpr std::span<const T> first_held(const std::array<T, N>& array, std::size_t count) noexcept {
    return std::span(array).first(count < N ? count : N);
}

}  // namespace trovik::core
