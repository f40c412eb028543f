/*
 * Checks exact, case-sensitive name matching and its error text, and the threshold each link cost
 * calls for. Also checks that events below the threshold are counted but not emitted, and that
 * counters saturate at 2^32 - 1. The last case covers how levels and costs outside the
 * enumerations are named, counted and given thresholds.
 */
#include <doctest/doctest.h>

#include "trovik/telemetry/reporter.hpp"

using namespace trovik::telemetry;

TEST_CASE("names are matched exactly and read back") {
    // Every name read back through the parser gives the same value.
    for (auto level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error})
        CHECK(parse_level(name(level)) == level);
    for (auto cost : {LinkCost::Free, LinkCost::Metered, LinkCost::Expensive, LinkCost::Offline})
        CHECK(parse_link_cost(name(cost)) == cost);
    // Case changes, surrounding spaces, the empty string and a longer word are all refused, and
    // each is quoted unchanged in the message.
    for (const char* text : {"info", "INFO", " Info", "Info ", "", "Warning"}) {
        CAPTURE(text);
        auto level = parse_level(text);
        REQUIRE_FALSE(level);
        CHECK(level.error().message() == std::string("unknown level ") + text);
    }
    CHECK(parse_link_cost("expensive").error().message() == "unknown link cost expensive");
    // A level's name is not a link cost name.
    CHECK(parse_link_cost("Info").error().message() == "unknown link cost Info");
}

TEST_CASE("each link cost calls for its threshold") {
    CHECK(threshold_for(LinkCost::Free) == Level::Trace);
    CHECK(threshold_for(LinkCost::Metered) == Level::Info);
    CHECK(threshold_for(LinkCost::Expensive) == Level::Warn);
    CHECK(threshold_for(LinkCost::Offline) == Level::Error);
}

TEST_CASE("events below the threshold are counted and dropped") {
    // With Warn as the threshold, Info is counted and dropped, while Warn and Error are emitted:
    // total 3, emitted 2, dropped 1.
    Reporter r(Level::Warn);
    CHECK_FALSE(r.record(Level::Info));
    CHECK(r.record(Level::Warn));
    CHECK(r.record(Level::Error));
    CHECK(r.total() == 3);
    CHECK(r.emitted() == 2);
    CHECK(r.dropped() == 1);
    CHECK(r.count(Level::Info) == 1);
    // A snapshot is a copy, so the Trace recorded after adapting to Free leaves it unchanged.
    Snapshot before = r.snapshot();
    r.adapt_to(LinkCost::Free);
    CHECK(r.threshold() == Level::Trace);
    CHECK(r.record(Level::Trace));
    CHECK(before.trace == 0);
    CHECK(before.emitted == 2);
    CHECK(before.dropped == 1);
    CHECK(r.snapshot().trace == 1);
}

TEST_CASE("counters saturate instead of wrapping") {
    constexpr std::uint32_t top = 4294967295u;
    // Trace and Debug start at 2^32 - 1, so the total saturates too. Recording one more Trace
    // leaves both its count and emitted at 2^32 - 1, and 2^32 - 1 minus 2^32 - 1 leaves nothing
    // dropped.
    Reporter r(Level::Trace, Snapshot{top, top, 5, 0, 0, top, 0});
    CHECK(r.record(Level::Trace));
    CHECK(r.count(Level::Trace) == top);
    CHECK(r.emitted() == top);
    CHECK(r.total() == top);
    CHECK(r.dropped() == 0);

    // Emitted 7 against a total of 1 would be -6 dropped, which is held at 0.
    Reporter low(Level::Error, Snapshot{0, 0, 0, 0, 1, 7, 0});
    CHECK(low.total() == 1);
    CHECK(low.dropped() == 0);  // emitted above the total never goes negative
    CHECK(low.snapshot().dropped == 0);
}

TEST_CASE("a level or link cost outside the enumeration is named by nothing, counted nowhere and costs the most") {
    for (auto level : {static_cast<Level>(5), static_cast<Level>(255)}) {
        CAPTURE(static_cast<int>(level));
        CHECK(name(level).empty());
        // Counts of 1 to 5 total 15. A level outside the enumeration must leave every one of them,
        // and emitted, untouched.
        Reporter r(Level::Trace, Snapshot{1, 2, 3, 4, 5, 6, 0});
        CHECK_FALSE(r.record(level));
        CHECK(r.count(level) == 0);
        const Snapshot after = r.snapshot();
        CHECK((after.trace == 1 && after.debug == 2 && after.info == 3 && after.warn == 4 && after.error == 5));
        CHECK(after.emitted == 6);
        CHECK(r.total() == 15);
    }
    // An unknown cost gets the strictest threshold, and adapt_to applies it.
    for (auto cost : {static_cast<LinkCost>(4), static_cast<LinkCost>(255)}) {
        CAPTURE(static_cast<int>(cost));
        CHECK(name(cost).empty());
        CHECK(threshold_for(cost) == Level::Error);
        Reporter r(Level::Trace);
        r.adapt_to(cost);
        CHECK(r.threshold() == Level::Error);
    }
}
