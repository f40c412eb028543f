/*
 * Maps regions to their short codes and published plans through tables indexed by the
 * enumeration's value, and finds regions and CN470-510 plans from text by ASCII case-folded
 * comparison. The lookups by value return an empty code, or throw, for an index past the tables,
 * as the tests with Region{9} and Region{0xFF} check. The CN470-510 name table and plan table are
 * parallel, so a name and the constant it selects share one position. A plan's name is found by
 * comparing addresses.
 */
#include "trovik/lora/region.hpp"

#include <stdexcept>

#include "trovik/core/bounded.hpp"
#include "trovik/lora/choice.hpp"

namespace trovik::lora {
namespace {

// Indexed by the Region value, so the entries have to stay in enumeration order.
constexpr std::array<std::string_view, 9> region_codes{
    "EU868", "US915", "EU433", "AU915", "CN470", "AS923", "KR920", "IN865", "RU864",
};

// Same order as region_codes. The CN470 slot holds the 20 MHz type A constant, the same address as
// cn470_plans[0], so cn470_plan_name of region_plan(Region::CN470) gives "antenna_20mhz_a".
constexpr std::array<const ChannelPlan*, 9> region_plans{
    &plans::EU868, &plans::US915, &plans::EU433, &plans::AU915, &plans::CN470,
    &plans::AS923, &plans::KR920, &plans::IN865, &plans::RU864,
};

// In the order of `cn470_plan_names`.
constexpr std::array<const ChannelPlan*, 5> cn470_plans{
    &plans::CN470, &plans::CN470_20B, &plans::CN470_26A, &plans::CN470_26B, &plans::CN470_96,
};

}  // namespace

std::string_view region_code(Region region) noexcept {
    return core::entry_or(region_codes, region, std::string_view{});
}

const ChannelPlan& region_plan(Region region) {
    // An index past the table gets the null default, which becomes the documented throw.
    const ChannelPlan* plan = core::entry_or(region_plans, region, static_cast<const ChannelPlan*>(nullptr));
    if (!plan) throw std::out_of_range("no published plan for this region");
    return *plan;
}

std::optional<Region> region_from_code(std::string_view text) noexcept {
    for (Region region : regions) {
        // Only listed regions are tried, so region_plan cannot throw here, which keeps the
        // noexcept. The code is compared before the name: "eu863-870" misses "EU868", then matches
        // EU868's band name.
        if (equal_ignoring_ascii_case(text, region_code(region)) ||
            equal_ignoring_ascii_case(text, region_plan(region).name)) {
            return region;
        }
    }
    return std::nullopt;
}

const ChannelPlan* cn470_plan(std::string_view name) noexcept {
    for (std::size_t i = 0; i < cn470_plan_names.size(); ++i) {
        if (equal_ignoring_ascii_case(name, cn470_plan_names[i])) return cn470_plans[i];
    }
    return nullptr;
}

std::optional<std::string_view> cn470_plan_name(const ChannelPlan* plan) noexcept {
    for (std::size_t i = 0; i < cn470_plans.size(); ++i) {
        // Compared by address, so a copy with identical contents yields nothing.
        if (cn470_plans[i] == plan) return cn470_plan_names[i];
    }
    return std::nullopt;
}

}  // namespace trovik::lora
