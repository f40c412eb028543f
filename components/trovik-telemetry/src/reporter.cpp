/*
 * Implements name parsing, name lookup, cost thresholds and the Reporter's counters. Names and
 * thresholds come from tables indexed by the enumerator's value, with core::entry_or giving a
 * fallback for a value beyond the table. record raises the level's counter and, when the level
 * reaches the threshold, the emitted count, both through saturating_add. total, dropped and
 * snapshot are all derived from those counters.
 */
#include "trovik/telemetry/reporter.hpp"

#include <limits>

#include "trovik/core/bounded.hpp"

namespace trovik::telemetry {

namespace {

// Entry i is the name of the enumerator whose value is i, so these orders must follow the
// enumerations'.
constexpr std::string_view level_names[] = {"Trace", "Debug", "Info", "Warn", "Error"};
constexpr std::string_view cost_names[] = {"Free", "Metered", "Expensive", "Offline"};
// Entry i is the threshold for the link cost whose value is i.
constexpr Level cost_thresholds[] = {Level::Trace, Level::Info, Level::Warn, Level::Error};

constexpr std::uint32_t counter_max = std::numeric_limits<std::uint32_t>::max();

// Comparing a with counter_max - b tests for overflow without computing it. For a = counter_max
// and b = 1, a exceeds counter_max - 1, so the result stays counter_max.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
    return a > counter_max - b ? counter_max : a + b;
}

}  // namespace

std::string UnknownName::message() const { return (of == Of::Level ? "unknown level " : "unknown link cost ") + given; }

// Exact linear match; the matching index is the enumerator's value because the table follows the
// enumeration.
std::expected<Level, UnknownName> parse_level(std::string_view text) {
    for (std::size_t i = 0; i < std::size(level_names); ++i)
        if (text == level_names[i]) return static_cast<Level>(i);
    return std::unexpected(UnknownName{UnknownName::Of::Level, std::string(text)});
}

std::expected<LinkCost, UnknownName> parse_link_cost(std::string_view text) {
    for (std::size_t i = 0; i < std::size(cost_names); ++i)
        if (text == cost_names[i]) return static_cast<LinkCost>(i);
    return std::unexpected(UnknownName{UnknownName::Of::LinkCost, std::string(text)});
}

std::string_view name(Level level) noexcept { return core::entry_or(level_names, level, std::string_view{}); }
std::string_view name(LinkCost cost) noexcept { return core::entry_or(cost_names, cost, std::string_view{}); }
// A cost we do not know is taken for the dearest.
Level threshold_for(LinkCost cost) noexcept { return core::entry_or(cost_thresholds, cost, Level::Error); }

bool Reporter::record(Level level) noexcept {
    const auto i = static_cast<std::size_t>(level);
    if (i >= level_count) return false;  // no counter to keep it in, so not shipped either
    auto& counter = counts_[i];
    counter = saturating_add(counter, 1);
    // An event below the threshold stays counted, which is what later shows up as dropped.
    if (level < threshold_) return false;
    emitted_ = saturating_add(emitted_, 1);
    return true;
}

// Sums saturate as well. Two counters each at 2^32 - 1 give a total of 2^32 - 1, not a wrapped
// value.
std::uint32_t Reporter::total() const noexcept {
    std::uint32_t sum = 0;
    for (std::uint32_t c : counts_)
        sum = saturating_add(sum, c);
    return sum;
}

std::uint32_t Reporter::dropped() const noexcept {
    std::uint32_t all = total();
    // emitted_ can exceed the total after starting from a snapshot, as with emitted 7 against a
    // total of 1, which gives 0.
    return all > emitted_ ? all - emitted_ : 0;
}

Snapshot Reporter::snapshot() const noexcept {
    // dropped is computed afresh here; the constructor taking a Snapshot never reads its dropped
    // field.
    return Snapshot{counts_[0], counts_[1], counts_[2], counts_[3], counts_[4], emitted_, dropped()};
}

}  // namespace trovik::telemetry
