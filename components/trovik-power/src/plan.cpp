/*
 * Picks a power mode from a charge fraction, and maps each mode to the interval a node works
 * between samples. `mode` judges a charge alone, and `next_mode` adds the move rules from a
 * current mode: drops are taken at once, climbs only past the margin. Each charging variant hands
 * over to its plain counterpart when not charging. When charging it weighs only the critical
 * threshold, so it returns `Saver` or `Active`. Mode names live in one table indexed by the enum's
 * value, which both `parse_mode` and `name` rely on.
 */
#include "trovik/power/plan.hpp"

#include <array>
#include <cmath>

#include "trovik/core/bounded.hpp"

namespace trovik::power::plan {
namespace {

// Must list the names in the enumeration's order: `parse_mode` casts an index into a `PowerMode`,
// and `name` looks a mode up by its value.
constexpr std::array<std::string_view, 3> mode_names = {"Active", "Saver", "Critical"};

}  // namespace

std::expected<PowerMode, UnknownMode> parse_mode(std::string_view name) {
    for (std::size_t i = 0; i < mode_names.size(); ++i)
        if (name == mode_names[i]) return static_cast<PowerMode>(i);
    return std::unexpected(UnknownMode{std::string(name)});
}

// A value past the table's end, such as `static_cast<PowerMode>(9)`, gives the empty view.
std::string_view name(PowerMode mode) noexcept { return core::entry_or(mode_names, mode, std::string_view{}); }

PowerMode PowerPlan::mode(float soc) const noexcept {
    // The NaN test is needed because every comparison with NaN is false; without it an unanswered
    // gauge would fall through to `Active`.
    if (std::isnan(soc) || soc < critical_below) return PowerMode::Critical;
    if (soc < saver_below) return PowerMode::Saver;
    return PowerMode::Active;
}

PowerMode PowerPlan::next_mode(PowerMode current, float soc) const noexcept {
    // A drop is immediate.
    if (std::isnan(soc) || soc < critical_below) return PowerMode::Critical;
    // From `Active` there is no margin on the way down: 0.45 gives `Saver` and 0.5 stays `Active`.
    if (current == PowerMode::Active) return soc < saver_below ? PowerMode::Saver : PowerMode::Active;
    // From `Saver`, only a charge at or above `saver_below` goes on to the climbing checks below.
    if (current == PowerMode::Saver && soc < saver_below) return PowerMode::Saver;
    // Climbing: leave a lower mode only once the charge clears its threshold
    // by the margin; a big enough jump goes straight from critical to active.
    if (soc < critical_below + hysteresis) return current;
    // `Critical` at 0.54 reaches `Saver` but not `Active`. `Saver` at 0.52 stays, because its bar
    // is 0.5 + 0.05.
    if (soc < saver_below + hysteresis) return PowerMode::Saver;
    return PowerMode::Active;
}

PowerMode PowerPlan::mode_while_charging(float soc, bool charging) const noexcept {
    if (!charging) return mode(soc);
    // While charging, NaN counts as below the critical threshold, but it is still eased to
    // `Saver`.
    return std::isnan(soc) || soc < critical_below ? PowerMode::Saver : PowerMode::Active;
}

PowerMode PowerPlan::next_mode_while_charging(PowerMode current, float soc, bool charging) const noexcept {
    if (!charging) return next_mode(current, soc);
    const bool unknown = std::isnan(soc);
    const float climbed = critical_below + hysteresis;  // the critical threshold with its margin on the way up
    switch (current) {
        // With the defaults, `climbed` is 0.25: from `Critical`, 0.24 gives `Saver` and 0.25 gives
        // `Active`.
        case PowerMode::Critical: return unknown || soc < climbed ? PowerMode::Saver : PowerMode::Active;
        case PowerMode::Saver:
            // From `Saver` the same margin holds: 0.22 stays `Saver` and 0.25 moves to `Active`.
            return unknown || soc < critical_below || soc < climbed ? PowerMode::Saver : PowerMode::Active;
        case PowerMode::Active: break;
    }
    // From `Active` the drop uses the bare threshold, so 0.21 stays `Active` and 0.1 gives
    // `Saver`.
    return unknown || soc < critical_below ? PowerMode::Saver : PowerMode::Active;
}

Duration PowerPlan::interval(PowerMode mode) const noexcept {
    switch (mode) {
        case PowerMode::Active: return active;
        case PowerMode::Saver: return saver;
        case PowerMode::Critical: break;
    }
    // Reached for `Critical` and for any value outside the enumeration.
    return critical;
}

PowerPlan PowerPlan::with_hysteresis(float margin) const noexcept {
    PowerPlan plan = *this;
    // Negative zero is kept as zero, so the margin is never shown negative.
    plan.hysteresis = margin > 0 ? margin : 0.0f;
    return plan;
}

PowerPlan PowerPlan::with_thresholds(float saver, float critical) const noexcept {
    PowerPlan plan = *this;
    plan.saver_below = saver;
    plan.critical_below = critical;
    return plan;
}

}  // namespace trovik::power::plan
