/*
 * Tests saving an EndDevice to a fixed-size byte image and resuming it onto another device. The
 * helpers build either a fresh personalized device or one that has handled a downlink with MAC
 * commands. reseal recomputes the trailing CRC, so an edited image gets past the checksum and
 * reaches the deeper checks. The cases cover a round trip with busy times rebased to a new clock,
 * refusals for unjoined or busy devices, the ordered checks of Saved::from_bytes, plan
 * fingerprints, crafted contents that resume refuses without touching the device, and a CN470
 * state saved after a join moved the device onto a join plan.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <vector>

#include "device_fixture.hpp"
#include "trovik/core/crc32.hpp"
#include "trovik/core/little_endian.hpp"
#include "trovik/core/text.hpp"
#include "trovik/lora/region.hpp"
#include "trovik/lorawan/device/end_device.hpp"
#include "trovik/lorawan/network.hpp"

namespace trovik::lorawan::device {
namespace {

using testing::kCredentials;
using testing::kSession;
namespace plans = lora::plans;
using K = StateError::Kind;

// Output limits shared by every device built here; resume compares against devices made with these
// same settings.
DeviceSettings settings() {
    DeviceSettings s;
    s.min_output_dbm = -9;
    s.max_output_dbm = 22;
    return s;
}

// A personalized device with an all-default session, used as the target that resume writes into;
// value() stops the test if construction fails.
EndDevice fresh(const lora::ChannelPlan& plan = plans::EU868) {
    return EndDevice::personalized(plan, Session{}, settings()).value();
}

// A device that has been through something: a downlink with MAC commands, a
// new channel, answers owed, requests set, busy sub-bands.
EndDevice worked(std::uint64_t& now_us) {
    // Starts at uplink counter 41 with a link check requested, so the send below carries the
    // request and the counter becomes 42.
    EndDevice d = EndDevice::personalized(plans::EU868, kSession, settings()).value();
    d.fcnt_up = 41;
    d.answers.link_check_requested = true;
    const auto t = d.send_empty(now_us).value();
    DownlinkFrame f;
    f.fcnt = 9;
    f.confirmed = true;
    f.fport = 0;
    // NewChannelReq 3, LinkADRReq DR4 NbTrans 2 on channels 0 to 3, RXTimingSetupReq 3, DevStatusReq.
    const auto commands = core::text::bytes_from_hex("0703184f845003420f0002080306").value();
    f.payload = commands;
    // The downlink is confirmed, so the device owes an acknowledgement afterwards; the 5 passed
    // here is the receive time.
    REQUIRE(d.heard(kSession.encode_downlink(f).value().as_bytes(), 5).has_value());
    // Moves the caller's clock past the uplink's airtime plus 3 s, so the save happens at a moment
    // after the whole exchange.
    now_us += t.airtime_us + 3000000;
    return d;
}

// Writes the CRC-32 of the first 1674 bytes, little-endian, into the last four bytes of the
// 1678-byte image, the same place the round-trip test reads it from.
void reseal(SavedBytes& bytes) { core::write_le(bytes.data() + 1674, core::crc32(std::span(bytes).first(1674)), 4); }

// Requires that resume failed with a State error and returns the inner StateError, so callers can
// compare its kind.
StateError refusal(const std::expected<void, DeviceError>& r) {
    REQUIRE(!r);
    REQUIRE(r.error().kind == DeviceError::Kind::State);
    return r.error().state;
}

TEST_CASE("a saved state puts the device back as it was, times relative to the new clock") {
    std::uint64_t now = 1000000;
    const EndDevice d = worked(now);
    // Saving takes the current clock because busy times are stored relative to it.
    const SavedBytes bytes = d.save(now).value();
    CHECK(bytes == d.save(now).value());  // saving changes nothing
    CHECK(std::ranges::equal(std::span(bytes).first(5), std::array<std::uint8_t, 5>{'T', 'K', 'L', 'W', 1}));
    CHECK(core::read_le(bytes.data() + 5, 4) == fingerprint(plans::EU868));
    CHECK(core::read_le(bytes.data() + 1674, 4) == core::crc32(std::span(bytes).first(1674)));

    EndDevice back = fresh();
    const std::uint64_t restart = 77;
    REQUIRE(back.resume(Saved::from_bytes(bytes).value(), restart).has_value());
    CHECK(back.session == d.session);
    // 42 is 41 plus the one uplink sent in worked; ack_owed comes from the confirmed downlink.
    CHECK((back.fcnt_up == 42 && back.fcnt_down == 9u && back.ack_owed));
    CHECK((back.data_rate == 4 && back.transmissions == 2 && back.receive_delay_us == 3000000));
    CHECK(back.channels == d.channels);
    CHECK(back.answers == d.answers);
    CHECK(back.rng == d.rng);
    CHECK(back.backoff == d.backoff);
    for (std::size_t i = 0; i < Air::kSubBands; ++i) {
        const std::uint64_t was = d.air.busy_until_us[i];
        // Sub-bands still busy at save time keep their remaining time on the new clock, and the
        // rest become 0. For example, a band busy until now + 5000 comes back as 77 + 5000 = 5077.
        CHECK(back.air.busy_until_us[i] == (was > now ? restart + (was - now) : 0));
    }
    // The same state, saved again on the new clock, gives the same bytes.
    CHECK(back.save(restart).value() == bytes);
}

TEST_CASE("saving needs a joined, idle device") {
    // A device made from credentials has not joined yet, so it has no session to save.
    EndDevice d = EndDevice::make(plans::EU868, kCredentials, settings()).value();
    CHECK(d.save(0).error().kind == DeviceError::Kind::NotJoined);
    EndDevice p = fresh();
    const SavedBytes idle = p.save(0).value();
    REQUIRE(p.send_empty(0).has_value());
    // send_empty leaves a transmission waiting for its outcome, and that state is refused.
    CHECK(p.save(0).error().kind == DeviceError::Kind::Busy);
    // Resume refuses while a transmission waits, after the bytes were accepted.
    CHECK(p.resume(Saved::from_bytes(idle).value(), 0).error().kind == DeviceError::Kind::Busy);
}

TEST_CASE("the bytes are checked: length, magic, checksum, format, in that order") {
    const SavedBytes good = fresh().save(0).value();
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    // One byte too many is refused on length before any other check.
    CHECK(Saved::from_bytes(longer).error().kind == K::Length);
    CHECK(Saved::from_bytes(std::span(good).first(1677)).error().kind == K::Length);
    // The length message carries the fixed image size of 1678 bytes.
    CHECK(StateError{K::Length, 0}.display() == "a saved state is 1678 bytes");

    // The flipped bits land in the magic, inside the body, in the middle of the image and in the
    // last bit of the CRC itself; each one is caught as Corrupt by the checksum.
    for (const std::size_t bit : {0uz, 37uz, 8 * 700uz + 3, 8 * 1677uz + 7}) {
        SavedBytes flipped = good;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        CHECK(Saved::from_bytes(flipped).error().kind == K::Corrupt);
    }
    SavedBytes magic = good;
    magic[0] = 'X';
    // With the checksum made valid again, a wrong magic byte is still reported as Corrupt rather
    // than as a format error.
    reseal(magic);
    CHECK(Saved::from_bytes(magic).error().kind == K::Corrupt);

    SavedBytes format = good;
    format[4] = 2;
    reseal(format);
    // Byte 4 holds the format number, and an unknown one is reported with that number attached.
    CHECK(Saved::from_bytes(format).error() == StateError{K::Format, 2});
    CHECK(StateError{K::Format, 2}.display() == "saved state format 2 is not read here");
    CHECK(StateError{K::Format, 2}.name() == "format");
    CHECK(StateError{static_cast<K>(9), 0}.name().empty());  // a kind only a cast makes
}

TEST_CASE("a state fits only the plan it was saved on") {
    const SavedBytes eu = fresh().save(0).value();
    EndDevice us = fresh(plans::US915);
    const EndDevice before = us;
    // The image carries the EU868 fingerprint in bytes 5 to 8, which cannot match a US915 device.
    CHECK(refusal(us.resume(Saved::from_bytes(eu).value(), 0)).kind == K::Plan);
    // A refused resume leaves the device's plan and channel table as they were.
    CHECK(us.plan == before.plan);
    CHECK(us.channels == before.channels);
    CHECK(fingerprint(plans::EU868) != fingerprint(plans::US915));
    // EU868 and the CN470 variants differ; the CN470 plans of one antenna type share a name and differ in
    // their channels.
    CHECK(fingerprint(plans::CN470) != fingerprint(plans::CN470_26A));
}

TEST_CASE("a crafted state is refused as corrupt and changes nothing") {
    const SavedBytes good = fresh().save(0).value();
    // Each crafted image is resealed so it passes from_bytes; the refusal has to come from resume.
    // fcnt_up is set to 5 as a marker to show that a refused resume wrote nothing.
    const auto crafted = [&](auto change) {
        SavedBytes b = good;
        change(b);
        reseal(b);
        EndDevice d = fresh();
        d.fcnt_up = 5;
        const auto r = d.resume(Saved::from_bytes(b).value(), 0);
        CHECK(d.fcnt_up == 5);
        return refusal(r).kind;
    };
    // An enabled channel that is absent.
    CHECK(crafted([](SavedBytes& b) { b[152 + 1] |= 0x01; }) == K::Corrupt);
    CHECK(crafted([](SavedBytes& b) { b[151] = 97; }) == K::Corrupt);
    CHECK(crafted([](SavedBytes& b) { b[58] = 0; }) == K::Corrupt);
    CHECK(crafted([](SavedBytes& b) { b[58] = 16; }) == K::Corrupt);
    // One answer: a header with both kinds, then lengths 0 and 8.
    for (const std::uint8_t header : {0xC1, 0x00, 0x08}) {
        CAPTURE(header);
        CHECK(crafted([&](SavedBytes& b) {
                  // Marks one queued answer, with the header byte that follows it chosen by the
                  // loop.
                  b[1136] = 1;
                  b[1137] = header;
              }) == K::Corrupt);
    }
    // 65 answers cannot be held.
    CHECK(crafted([](SavedBytes& b) { b[1136] = 65; }) == K::Corrupt);
    // A relay status with a CAD periodicity past the table.
    CHECK(crafted([](SavedBytes& b) {
              b[1649] |= 0x08;
              b[1669] = 6;
          }) == K::Corrupt);
}

TEST_CASE("what resume makes of stored values: the generator, busy times, relay codes") {
    EndDevice d = fresh();
    d.air.busy_until_us[0] = 999;   // free just before saving
    // With a save at 1000, the stored remaining times are 999 → 0, 6000 → 5000 and the aggregate
    // 1000 → 0, which the three reads below expect.
    d.air.busy_until_us[1] = 6000;  // busy for 5000 more
    d.air.aggregate_busy_until_us = 1000;
    d.relay.relay_status = RelayStatus{1, 2, 3, 4, 5};
    SavedBytes b = d.save(1000).value();
    CHECK(core::read_le(b.data() + 87, 4) == 0);
    CHECK(core::read_le(b.data() + 95, 4) == 5000);
    CHECK(core::read_le(b.data() + 79, 4) == 0);
    // The five relay status fields are stored in a different order from the constructor's
    // arguments.
    CHECK(std::ranges::equal(std::span(b).subspan(1669, 5), std::array<std::uint8_t, 5>{4, 1, 2, 5, 3}));
    core::write_le(b.data() + 75, 0, 4);  // a generator of 0
    // The byte that held 1 becomes 254, and 254 mod 4 = 2, which is the xtal_accuracy checked
    // below.
    b[1670] = 0xFE;                       // crystal code, read modulo 4
    reseal(b);
    EndDevice back = fresh();
    // The restart clock is 1 << 20 = 1048576, so band 1 comes back busy until 1048576 + 5000.
    REQUIRE(back.resume(Saved::from_bytes(b).value(), 1 << 20).has_value());
    // A zero generator is replaced by the same fixed non-zero state that seeding falls back to in
    // the device tests.
    CHECK(back.rng == 0x2545F491);
    CHECK(back.air.busy_until_us[0] == 0);
    CHECK(back.air.busy_until_us[1] == (1u << 20) + 5000);
    REQUIRE(back.relay.relay_status);
    CHECK(back.relay.relay_status->xtal_accuracy == 2);
    // Retry timing and join bookkeeping are not restored; they start from zero.
    CHECK((back.not_before_us == 0 && back.join_attempts == 0 && !back.air.join_origin_us));
}

TEST_CASE("CN470: a state from a join on a join-plan run resumes onto the published plan it started from") {
    const lora::ChannelPlan& cn = plans::CN470;
    EndDevice d = EndDevice::make(cn, kCredentials, settings()).value();
    REQUIRE(d.join(1, 0).has_value());
    const JoinGrant grant{1, 0x13, 0x11223344, std::nullopt, 0x00, 1};
    REQUIRE(d.heard(grant.accept(kCredentials.app_key).as_bytes(), 0).has_value());
    REQUIRE(d.joined_on_join_plan);
    // After the join moved the device onto a join-plan run, the saved fingerprint is that run's
    // plan, not CN470's.
    const SavedBytes bytes = d.save(10).value();
    CHECK(core::read_le(bytes.data() + 5, 4) == fingerprint(*d.plan));

    EndDevice back = EndDevice::make(cn, kCredentials, settings()).value();
    // A device made on CN470 still accepts the state, because the fingerprint matches one of its
    // join plans' plans.
    REQUIRE(back.resume(Saved::from_bytes(bytes).value(), 10).has_value());
    CHECK(back.plan == d.plan);
    CHECK((back.joined_on_join_plan && back.join_channel == d.join_channel));
    // Saving again on the same clock reproduces the image byte for byte, join-plan flag and
    // channel included.
    CHECK(back.save(10).value() == bytes);
    // On a plan without that run the state has nothing to match.
    EndDevice eu = fresh();
    CHECK(refusal(eu.resume(Saved::from_bytes(bytes).value(), 10)).kind == K::Plan);
}

}  // namespace
}  // namespace trovik::lorawan::device
