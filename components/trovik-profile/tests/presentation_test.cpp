#include <doctest/doctest.h>

#include <limits>
#include <string>
#include <string_view>

#include "trovik/profile/profile.hpp"

using namespace trovik::profile::presentation;
using trovik::profile::profile::Profile;

namespace {

// Every other manifest field is fixed and valid, so a read succeeds or fails on the presentation
// alone.
constexpr std::string_view head =
    R"({"name": "n", "topic": "t", "control": {"kind": "monitor"}, "power": [1, 2, 3], "presentation": )";

std::string manifest(std::string_view presentation) { return std::string(head) + std::string(presentation) + "}"; }

Presentation read(std::string_view presentation) {
    auto profile = Profile::from_json(manifest(presentation));
    REQUIRE_MESSAGE(profile.has_value(), profile.error().display());
    REQUIRE(profile->presentation.has_value());
    return std::move(*profile->presentation);
}

std::string refusal(std::string_view presentation) {
    auto profile = Profile::from_json(manifest(presentation));
    REQUIRE_FALSE(profile.has_value());
    return profile.error().detail();
}

// The presentation as the manifest writer lays it out, at its own indentation.
std::string written(const Presentation& p) {
    // A null presentation gives a profile with none, which then takes the presentation under test.
    Profile profile = Profile::from_json(manifest("null")).value();
    profile.presentation = p;
    const std::string text = profile.to_json().value();
    const auto at = text.find("\"presentation\": ");
    REQUIRE(at != std::string::npos);
    // The 16 skips the `"presentation": ` prefix, and the final 2 drops the newline and brace that
    // close the profile right after the presentation.
    return text.substr(at + 16, text.size() - at - 16 - 2);
}

std::string check_message(const Presentation& p) {
    const auto checked = p.check();
    return checked ? std::string() : checked.error().detail();
}

// A valid element that the check cases alter one field at a time.
ElementSpec level() { return ElementSpec::make("level", "meter", "Level", Viz::Gauge); }

constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

// Object keys may come in any order and unset fields take defaults, so the read equals
// ElementSpec::make. The writer uses a fixed key order, writes stat, scope and span even at their
// defaults, and leaves out the unset optional fields; an empty presentation still writes elements.
TEST_CASE("an element's defaults are left out or written as their values") {
    const Presentation p = read(R"({"elements": [{"viz": "spark", "label": "L", "unit": "u", "key": "k"}]})");
    CHECK(p.elements[0] == ElementSpec::make("k", "u", "L", Viz::Spark));
    CHECK(written(p) == R"({
    "elements": [
      {
        "key": "k",
        "unit": "u",
        "label": "L",
        "viz": "spark",
        "stat": false,
        "scope": "always",
        "span": false
      }
    ]
  })");
    CHECK(written(read("{}")) == R"({
    "elements": []
  })");
}

TEST_CASE("the other JSON forms read to the same model and write in the one form") {
    SUBCASE("a graphic and a scope in their object forms, a links list kept empty") {
        // Object forms such as {"gauge": null} read to the same values as the plain names. An
        // empty links list stays Links rather than becoming Always; always is written back as a
        // plain name, and links as an object.
        const Presentation p = read(R"({"elements": [
            {"key": "a", "unit": "u", "label": "A", "viz": {"gauge": null}, "scope": {"always": null}},
            {"key": "b", "unit": "u", "label": "B", "viz": "count", "scope": {"links": []}},
            {"key": "c", "unit": "u", "label": "C", "viz": "mesh", "scope": {"links": ["lora", "wifi"]}}]})");
        CHECK(p.elements[0].viz == Viz::Gauge);
        CHECK(p.elements[0].scope == Scope{Always{}});
        CHECK(p.elements[1].scope == Scope{Links{}});
        CHECK(p.elements[2].scope == Scope{Links{{"lora", "wifi"}}});
        const std::string text = written(p);
        CHECK(text.find(R"("viz": "gauge",
        "stat": false,
        "scope": "always",)") != std::string::npos);
        CHECK(text.find(R"("scope": {
          "links": []
        },)") != std::string::npos);
    }
    SUBCASE("integers in a band read as floats and are written with a point; 0.3 stays 0.3") {
        // The array form lists an element's fields in key order and leaves off state, the
        // eleventh, which is optional. The float 0.3 is written back as 0.3 without extra digits.
        const Presentation p =
            read(R"({"elements": [["k", "u", "L", null, "bar", [1, 6], false, "always", true, 0.3]]})");
        CHECK(p.elements[0].band == std::pair{1.0f, 6.0f});
        CHECK(p.elements[0].value == 0.3f);
        CHECK(p.elements[0].span);
        CHECK(written(p).find(R"("band": [
          1.0,
          6.0
        ],)") != std::string::npos);
        CHECK(written(p).find(R"("value": 0.3)") != std::string::npos);
    }
    SUBCASE("an only-en message stays an object; an empty theme is kept and written {}; a null theme is none") {
        // A repeated message code keeps its last text, A2. Messages are written in code order, so
        // event.a precedes state.b whatever the input order, and a per-locale text with only en
        // keeps its object form.
        const Presentation p =
            read(R"({"theme": {}, "messages": {"state.b": {"en": "B"}, "event.a": "A", "event.a": "A2"}})");
        CHECK(p.theme == Theme{});
        CHECK(p.messages.at("event.a") == LocalizedText::plain("A2"));
        CHECK(written(p) == R"({
    "elements": [],
    "theme": {},
    "messages": {
      "event.a": "A2",
      "state.b": {
        "en": "B"
      }
    }
  })");
        CHECK_FALSE(read(R"({"theme": null})").theme.has_value());
    }
    SUBCASE("theme tokens in their order, absent ones left out") {
        // Tokens are written in the theme's own order, accent before track, and the null ok is
        // read as absent and left out.
        const Presentation p = read(R"({"theme": {"track": "#eee", "accent": "teal", "ok": null}})");
        CHECK(written(p).find(R"("theme": {
      "accent": "teal",
      "track": "#eee"
    })") != std::string::npos);
    }
}

TEST_CASE("the builder operations replace what they set again") {
    // A second label for the same locale replaces the first. with_message replaces the text for
    // the same code, per_locale keeps the last of repeated locales, and with_theme replaces the
    // whole theme, so ok is gone.
    const ElementSpec e = level().with_locale_label("sw", "a").with_locale_label("sw", "b").with_state("state.x");
    CHECK(e.labels == Texts{{"sw", "b"}});
    CHECK(e.state == "state.x");
    const Presentation p = Presentation{}
                               .with_message("state.a", LocalizedText::plain("1"))
                               .with_message("state.a", LocalizedText::per_locale({{"en", "x"}, {"en", "y"}}))
                               .with_theme(Theme{.ok = "green"})
                               .with_theme(Theme{.warn = "amber"});
    CHECK(p.messages.at("state.a") == LocalizedText::per_locale({{"en", "y"}}));
    CHECK(p.theme == Theme{.warn = "amber"});
}

TEST_CASE("the presentation readers refuse a wrong shape in the reader's words") {
    struct Case {
        std::string presentation;
        std::string message;
    };
    const std::string element = R"({"key": "k", "unit": "u", "label": "L", "viz": "bar")";
    // Unknown names close to a known one get a did-you-mean, as `labls` and `Bar` do; others list
    // every choice. In the array form the length reported is the index of the first missing
    // required field: three entries leave viz, index 4, missing, because labels at index 3 is
    // optional.
    const Case cases[] = {
        {element + R"(, "colour": 1})",
         "unknown field `colour`, expected one of `key`, `unit`, `label`, `labels`, "
         "`viz`, `band`, `stat`, `scope`, `span`, `value`, `state`"},
        {element + R"(, "labls": {}})", "unknown field `labls`, did you mean `labels`?"},
        {R"({"key": "k", "unit": "u", "label": "L", "viz": "Bar"})", "unknown variant `Bar`, did you mean `bar`?"},
        {R"({"key": "k", "unit": "u", "label": "L", "viz": "pie"})",
         "unknown variant `pie`, expected one of `spark`, `gauge`, `dial`, `bar`, `thermometer`, `droplet`, "
         "`battery`, `wind`, `sun`, `wave`, `switch`, `valve`, `chain`, `mesh`, `count`"},
        {R"({"key": "k", "unit": "u", "label": "L", "viz": null})", "invalid type: null, expected enum Viz"},
        {element + R"(, "scope": "links"})", "invalid type: unit variant, expected newtype variant"},
        {element + R"(, "scope": "everywhere"})", "unknown variant `everywhere`, expected `always` or `links`"},
        {element + R"(, "scope": null})", "invalid type: null, expected enum Scope"},
        {element + R"(, "stat": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {element + R"(, "band": [1]})", "invalid length 1, expected an array of length 2"},
        {element + R"(, "band": [1, 2, 3]})", "trailing characters"},
        {element + R"(, "key": "k2"})", "duplicate field `key`"},
        {R"({"key": "k", "unit": "u", "viz": "bar"})", "missing field `label`"},
        {R"({"viz": "bar"})", "missing field `key`"},
        {R"(["k", "u", "L"])", "invalid length 4, expected struct ElementSpec with 11 elements"},
        {R"(["k"])", "invalid length 1, expected struct ElementSpec with 11 elements"},
        {R"({"key": 5, "unit": "u", "label": "L", "viz": "bar"})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.presentation);
        const std::string message = refusal(R"({"elements": [)" + c.presentation + "]}");
        CHECK(message.substr(0, message.find(" at line ")) == c.message);
        CHECK(message.find(" at line 1 column ") != std::string::npos);
    }
    // The presentation itself may be an array of elements, theme and messages, and a fourth entry
    // is refused as trailing characters. A message must be plain text or a map of strings.
    const Case outer[] = {
        {R"({"elements": null})", "invalid type: null, expected a sequence"},
        {R"({"theme": {"accnt": "red"}})", "unknown field `accnt`, did you mean `accent`?"},
        {R"({"theme": {"colour": "red"}})",
         "unknown field `colour`, expected one of `accent`, `ok`, `warn`, `alarm`, `track`"},
        {R"({"element": []})", "unknown field `element`, did you mean `elements`?"},
        {R"({"theme": null, "theme": null})", "duplicate field `theme`"},
        {R"({"messages": {"state.a": 5}})", "data did not match any variant of untagged enum LocalizedText"},
        {R"({"messages": {"state.a": {"en": "x", "fr": 1}}})",
         "data did not match any variant of untagged enum LocalizedText"},
        {R"([[], null, {}, 1])", "trailing characters"},
    };
    for (const auto& c : outer) {
        CAPTURE(c.presentation);
        const std::string message = refusal(c.presentation);
        CHECK(message.substr(0, message.find(" at line ")) == c.message);
    }
}

TEST_CASE("the presentation checks report the first rule broken, elements before messages before the theme") {
    struct Case {
        std::string_view what;
        Presentation presentation;
        std::string message;
    };
    // Applies one change to a copy of the element and returns a presentation holding only that
    // element.
    auto with = [](ElementSpec e, auto change) {
        change(e);
        return Presentation{}.with_element(std::move(e));
    };
    const Case cases[] = {
        {"blank key",
         with(level(),
              [](ElementSpec& e) {
                  // Both the key and the unit are blank; the key is reported because it is checked
                  // first.
                  e.key = " \t";
                  e.unit = "";
              }),
         "an element needs a key"},
        {"blank unit", with(level(), [](ElementSpec& e) { e.unit = "\xe2\x80\x83"; }),
         "the element `level` has no unit"},
        {"blank label", with(level(), [](ElementSpec& e) { e.label = ""; }), "the element `level` has no label"},
        {"twice", Presentation{}.with_element(level()).with_element(level()), "the element `level` is declared twice"},
        {"reversed band",
         with(level(),
              [](ElementSpec& e) {
                  e.band = {6, 1};
              }),
         "the element `level` has a band of 6 to 1; the low end comes first"},
        {"equal band",
         with(level(),
              [](ElementSpec& e) {
                  // An equal band is refused too, because the low end must be strictly below the
                  // high one.
                  e.band = {5, 5};
              }),
         "the element `level` has a band of 5 to 5; the low end comes first"},
        {"infinite band",
         with(level(),
              [](ElementSpec& e) {
                  // An infinite end is refused with the same message and is printed as -inf.
                  e.band = {-infinity, 5};
              }),
         "the element `level` has a band of -inf to 5; the low end comes first"},
        {"infinite value beside a state",
         with(level(),
              [](ElementSpec& e) {
                  // Finiteness is checked before the clash between value and state, so this
                  // reports the infinity.
                  e.value = infinity;
                  e.state = "state.on";
              }),
         "the element `level` has a starting value that is not a finite number"},
        {"value and state",
         with(level(),
              [](ElementSpec& e) {
                  e.value = 2;
                  e.state = "closed";
              }),
         "the element `level` starts with both a value and a state; a reading is one or the other"},
        {"state without prefix", with(level(), [](ElementSpec& e) { e.state = "closed"; }),
         "the element `level` starts in `closed`, which is not a `state.` code"},
        {"short state", with(level(), [](ElementSpec& e) { e.state = "state"; }),
         "the element `level` starts in `state`, which is not a `state.` code"},
        {"neither prefix", Presentation{}.with_message("alarm.high", LocalizedText::plain("x")),
         "the message `alarm.high` is neither a `state.` nor an `event.` code"},
        {"no en", Presentation{}.with_message("state.x", LocalizedText::per_locale({{"sw", "a"}, {"fr", "b"}})),
         "the message `state.x` gives no `en` text, which every other locale falls back to"},
        {"no entries", Presentation{}.with_message("state.x", LocalizedText::per_locale({})),
         "the message `state.x` gives no `en` text, which every other locale falls back to"},
        {"blank plain", Presentation{}.with_message("event.x", LocalizedText::plain("   ")),
         "the message `event.x` is empty"},
        {"the first code reported",
         Presentation{}
             .with_message("state.z", LocalizedText::plain(""))
             .with_message("event.z", LocalizedText::plain("")),
         "the message `event.z` is empty"},
        {"blank ok", Presentation{}.with_theme(Theme{.accent = "not a colour", .ok = " "}),
         "the theme's `ok` color is empty"},
        {"elements first",
         with(level(), [](ElementSpec& e) { e.key = ""; })
             .with_theme(Theme{.track = ""})
             .with_message("x", LocalizedText::plain("")),
         "an element needs a key"},
    };
    // Messages are checked in code order, so event.z is reported although state.z was added first.
    // Theme colors are checked only for blankness, so `not a colour` passes.
    for (const auto& c : cases) {
        CAPTURE(c.what);
        CHECK(check_message(c.presentation) == c.message);
    }
    // Keys are compared exactly, so `level` and `level ` are two elements. The bare prefixes
    // `state.` and `event.` are valid codes, and an empty en text passes where a blank plain one
    // does not.
    const Case passing[] = {
        {"level and level with a blank",
         Presentation{}.with_element(level()).with_element(ElementSpec::make("level ", "m", "L", Viz::Bar)), ""},
        {"the bare prefixes",
         Presentation{}
             .with_element(level().with_state("state."))
             .with_message("event.", LocalizedText::plain("x"))
             .with_message("state.e", LocalizedText::per_locale({{"en", ""}})),
         ""},
        {"an empty theme", Presentation{}.with_theme(Theme{}), ""},
    };
    for (const auto& c : passing) {
        CAPTURE(c.what);
        CHECK(check_message(c.presentation) == "");
    }
}

// 1e39 exceeds the float range and reads as infinity; from_json then runs the checks, which print
// it as inf.
TEST_CASE("a read presentation is checked: a band of 1e39 is an infinite end") {
    CHECK(refusal(R"({"elements": [{"key": "k", "unit": "u", "label": "L", "viz": "bar", "band": [0, 1e39]}]})") ==
          "the element `k` has a band of 0 to inf; the low end comes first");
}

TEST_CASE("an element drawn with no known graphic is refused by the checks and by the writer") {
    // 40 is not a graphic that name_of can name, so it returns an empty name.
    const Viz unknown = static_cast<Viz>(40);
    CHECK(name_of(unknown).empty());
    const Presentation p =
        Presentation{}.with_element(level()).with_element(ElementSpec::make("flow", "l/min", "Flow", unknown));
    CHECK(check_message(p) == "the element `flow` is drawn with no known graphic");
    Profile profile = Profile::from_json(manifest("null")).value();
    profile.presentation = p;
    // The writer refuses the profile with the same message that check() gives.
    const auto written = profile.to_json();
    REQUIRE_FALSE(written.has_value());
    CHECK(written.error().detail() == "the element `flow` is drawn with no known graphic");
}
