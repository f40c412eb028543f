/*
 * Tests the power plan against a shared plan with 60 s, 300 s and 900 s intervals and the default
 * thresholds 0.5 and 0.2 with a 0.05 margin. Table-driven cases cover the mode a charge calls for
 * alone, hysteresis on the way up, the charging variants, intervals, the copying builders and mode
 * names. Each table loop captures its inputs, so a failing check reports which case broke.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "trovik/power/plan.hpp"

using namespace trovik::power::plan;

namespace {

// Stands for a fuel gauge that did not answer.
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
constexpr auto Active = PowerMode::Active;
constexpr auto Saver = PowerMode::Saver;
constexpr auto Critical = PowerMode::Critical;

// Two intervals are built from microseconds and one from seconds; the interval test checks that
// the units agree, for example 60'000'000 µs equals `from_secs(60)`.
const PowerPlan plan =
    PowerPlan::make(Duration::from_micros(60'000'000), Duration::from_micros(300'000'000), Duration::from_secs(900));

}  // namespace

TEST_CASE("a charge calls for a mode on its own, exactly at a threshold the higher one") {
    struct Case {
        float soc;
        PowerMode mode;
    };
    // The cases straddle each threshold: 0.4999 sits just under 0.5, and 0.2 sits exactly on the
    // critical bar. Charges outside 0..1 (-1 and 2.0) still map to the end modes.
    for (const Case& c : std::vector<Case>{{0.5f, Active},
                                           {2.0f, Active},
                                           {0.4999f, Saver},
                                           {0.2f, Saver},
                                           {0.1999f, Critical},
                                           {-1, Critical},
                                           {not_a_number, Critical}}) {
        // Adds the charge to the failure message of the check that follows.
        CAPTURE(c.soc);
        CHECK(plan.mode(c.soc) == c.mode);
    }
}

TEST_CASE("moving between modes drops at once and climbs only past the margin") {
    struct Case {
        PowerMode current;
        float soc;
        PowerMode next;
    };
    // Traced through `next_mode`: `Saver` at exactly 0.5 stays `Saver`, because climbing needs
    // 0.55. `Critical` at 0.54 clears 0.25 but not 0.55, so it reaches only `Saver`.
    const std::vector<Case> cases = {
        {Saver, 0.52f, Saver},
        {Saver, 0.55f, Active},  // 0.5 + 0.05 in 32 bits is 0.55
        {Saver, 0.5f, Saver},
        {Saver, 0.15f, Critical},
        {Critical, 0.24f, Critical},
        {Critical, 0.25f, Saver},  // 0.2 + 0.05 in 32 bits is 0.25
        {Critical, 0.54f, Saver},
        {Critical, 0.6f, Active},  // straight up past saver_below + margin
        {Critical, not_a_number, Critical},
        {Active, 0.45f, Saver},
        {Active, 0.1f, Critical},
        {Active, 0.5f, Active},
    };
    for (const Case& c : cases) {
        CAPTURE(name(c.current));
        CAPTURE(c.soc);
        CHECK(plan.next_mode(c.current, c.soc) == c.next);
    }
    // With a zero margin, `Saver` at 0.5 passes every check and becomes `Active`. `Critical` at
    // 0.2 is no longer below the critical bar, so it becomes `Saver`.
    SUBCASE("with no margin the modes change exactly at the thresholds") {
        const PowerPlan sharp = plan.with_hysteresis(0);
        CHECK(sharp.next_mode(Saver, 0.5f) == Active);
        CHECK(sharp.next_mode(Critical, 0.2f) == Saver);
        CHECK(sharp.next_mode(Critical, 0.1999f) == Critical);
    }
}

TEST_CASE("while charging only the critical threshold counts, its margin applied on the way up") {
    // The same charge of 0.3 gives `Active` while charging and `Saver` otherwise, showing that
    // charging ignores the saver threshold.
    CHECK(plan.mode_while_charging(0.1f, true) == Saver);
    CHECK(plan.mode_while_charging(0.3f, true) == Active);
    CHECK(plan.mode_while_charging(0.3f, false) == Saver);
    CHECK(plan.mode_while_charging(not_a_number, true) == Saver);
    struct Case {
        PowerMode current;
        float soc;
        PowerMode next;
    };
    // From `Critical` or `Saver` the margin bar is 0.25, while `Active` drops only below 0.2; NaN
    // gives `Saver` from every mode.
    const std::vector<Case> cases = {
        {Saver, 0.22f, Saver},           {Saver, 0.25f, Active},   {Saver, 0.1f, Saver},
        {Saver, not_a_number, Saver},    {Critical, 0.24f, Saver}, {Critical, 0.25f, Active},
        {Critical, not_a_number, Saver}, {Active, 0.1f, Saver},    {Active, 0.21f, Active},
        {Active, not_a_number, Saver},
    };
    for (const Case& c : cases) {
        CAPTURE(name(c.current));
        CAPTURE(c.soc);
        CHECK(plan.next_mode_while_charging(c.current, c.soc, true) == c.next);
        // When not charging, the result must match `next_mode` for every table case.
        CHECK(plan.next_mode_while_charging(c.current, c.soc, false) == plan.next_mode(c.current, c.soc));
    }
}

TEST_CASE("each mode has its interval; margins and thresholds are replaced in copies") {
    // 0.3 calls for `Saver` (300 s), and NaN calls for `Critical` (900 s as 900'000'000 µs).
    CHECK(plan.interval(plan.mode(0.3f)).as_micros() == 300'000'000);
    CHECK(plan.interval(plan.mode(not_a_number)).as_micros() == 900'000'000);
    CHECK(plan.interval(Active) == Duration::from_secs(60));
    // -1 and NaN both fail `margin > 0` and become zero.
    CHECK(plan.with_hysteresis(-1).hysteresis == 0.0f);
    CHECK(plan.with_hysteresis(not_a_number).hysteresis == 0.0f);
    // `==` cannot tell -0.0 from +0.0, so the sign bit is checked directly.
    CHECK_FALSE(std::signbit(plan.with_hysteresis(-0.0f).hysteresis));
    CHECK(plan.with_hysteresis(0.25f).hysteresis == 0.25f);
    // Inverted thresholds are stored unchanged, and the margin and intervals carry over from
    // `plan`.
    const PowerPlan odd = plan.with_thresholds(0.1f, 0.9f);  // taken as given
    CHECK((odd.saver_below == 0.1f && odd.critical_below == 0.9f && odd.hysteresis == 0.05f));
    CHECK(odd.interval(Saver) == plan.interval(Saver));
    // No charge counts as below a threshold that is not a number.
    const PowerPlan blind = plan.with_thresholds(not_a_number, not_a_number);
    // Every comparison with a NaN threshold is false. So -5 gives `Active`, and from `Critical` it
    // clears `NaN + 0.05` too.
    CHECK(blind.mode(-5) == Active);
    CHECK(blind.next_mode(Critical, -5) == Active);
    // The `with_` copies left the shared plan's margin untouched.
    CHECK(plan.hysteresis == 0.05f);
}

TEST_CASE("mode names match exactly") {
    CHECK(parse_mode("Saver") == Saver);
    // A different case, a leading space and the empty string are all refused; the message repeats
    // the name exactly as given.
    for (const char* name : {"Turbo", "active", " Active", ""}) {
        CAPTURE(name);
        const auto mode = parse_mode(name);
        REQUIRE_FALSE(mode.has_value());
        CHECK(mode.error().message() == std::string("unknown power mode ") + name);
    }
    CHECK(name(Critical) == "Critical");
}

TEST_CASE("a mode outside the enumeration has no name") {
    // Values 3, 9 and 255 lie past the three modes and the `Count`-less enumeration.
    for (auto mode : {static_cast<PowerMode>(3), static_cast<PowerMode>(9), static_cast<PowerMode>(255)}) {
        CAPTURE(static_cast<int>(mode));
        CHECK(name(mode).empty());
    }
}
