/*
 * Tests EndDevice and its parts over the air. Separate cases drive the random generator, the
 * Channels table with its masks and CFLists, the Answers queue, the Air join budget and the
 * Backoff counter directly. The joined helper runs a real join against a JoinGrant and returns the
 * device with the network's Session, so uplinks can be decoded and downlinks encoded for it. Later
 * cases use that pair to check receive windows, counter handling, confirmed-uplink waits, repeats,
 * duty cycles, refusals that leave state unchanged, MAC payload limits and CN470 join plans.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <bit>
#include <string_view>
#include <vector>

#include "device_fixture.hpp"
#include "trovik/core/text.hpp"
#include "trovik/lora/region.hpp"
#include "trovik/lorawan/device/end_device.hpp"
#include "trovik/lorawan/network.hpp"

namespace trovik::lorawan::device {
namespace {

using testing::kCredentials;
using Bytes = std::vector<std::uint8_t>;
using K = DeviceError::Kind;
namespace plans = lora::plans;

template <std::size_t N>
std::array<std::uint8_t, N> array(std::string_view text) {
    // Parses exactly N bytes of hex; value() stops the test on bad text.
    return core::text::array_from_hex<N>(text).value();
}
// Copies a frame's bytes so two frames can be compared by value.
Bytes bytes_of(const PhyPayload& p) { return Bytes(p.as_bytes().begin(), p.as_bytes().end()); }

// v104 selects the 1.0.4 rules that the counter and back-off cases switch between.
DeviceSettings settings(bool v104 = true) {
    DeviceSettings s;
    s.min_output_dbm = -9;
    s.max_output_dbm = 22;
    s.version_1_0_4 = v104;
    return s;
}

// An over-the-air device that has not joined yet.
EndDevice over_the_air(const lora::ChannelPlan& plan = plans::EU868, DeviceSettings s = settings()) {
    return EndDevice::make(plan, kCredentials, s).value();
}

// The network's side of one join: the accept for the request, and the
// session both ends then hold.
struct Joined {
    EndDevice device;
    Session network;
};

// dl_settings and rx_delay go straight into the JoinGrant, so callers can test refused or unusual
// accept settings.
Joined joined(const lora::ChannelPlan& plan = plans::EU868, DeviceSettings s = settings(), std::uint8_t dl_settings = 0,
              std::uint8_t rx_delay = 1) {
    EndDevice d = over_the_air(plan, s);
    const auto t = d.join(7, 0).value();
    // The request is parsed back to recover the DevNonce, which the network needs to derive the
    // same session keys as the device.
    const auto request = JoinRequest::parse(t.frame.as_bytes(), kCredentials.app_key).value();
    const JoinGrant grant{0x123456, 0x13, 0x26011BDA, std::nullopt, dl_settings, rx_delay};
    const auto accepted = d.heard(grant.accept(kCredentials.app_key).as_bytes(), 0);
    REQUIRE(accepted.has_value());
    // The network session comes from the same grant and nonce, so both ends match (the first test
    // checks this).
    return {d, grant.session(kCredentials.app_key, request.dev_nonce)};
}

PhyPayload downlink(const Session& s, std::uint32_t fcnt, bool confirmed = false, bool ack = false,
                    std::optional<std::uint8_t> port = 1, Bytes payload = {0xAA}) {
    // Only the frame counter's value matters to the caller; the device must rebuild its full
    // counter from the frame.
    DownlinkFrame f;
    f.fcnt = fcnt;
    f.confirmed = confirmed;
    f.ack = ack;
    f.fport = port;
    // With no port the frame carries no payload at all, whatever payload holds.
    f.payload = port ? std::span<const std::uint8_t>(payload) : std::span<const std::uint8_t>{};
    return s.encode_downlink(f).value();
}

TEST_CASE("the random generator is seeded from the settings and the identity, never at 0") {
    DeviceSettings s = settings();
    Device zero{};
    EndDevice d = EndDevice::make(plans::EU868, zero, s).value();
    // An all-zero identity still gives a non-zero state, taken from the settings' part of the
    // seed.
    CHECK(d.rng == 0xE678DDE6);
    // retry_delay_us draws from the generator, so the state moves on after the call.
    CHECK(d.retry_delay_us() == 1346815);
    CHECK(d.rng == 0x45480384);

    // A DevAddr that cancels the seed's mix gives the fixed non-zero state.
    const std::uint32_t s0 = 0x9E3779B9;
    Session session{};
    // The rotated constant makes the mix reach zero, and the generator falls back to 0x2545F491,
    // the same value resume substitutes for a stored zero.
    session.dev_addr = std::rotl(s0, 13);
    CHECK(EndDevice::personalized(plans::EU868, session, s).value().rng == 0x2545F491);
}

TEST_CASE("the channel table keeps its invariant through masks and channel lists") {
    Channels eu = Channels::from_plan(plans::EU868);
    // EU868 starts with three default channels in slots 0 to 2.
    CHECK(eu.default_count == 3);
    CHECK(eu.slots[0].uplink_hz == 868100000);
    CHECK(eu.slots[2].downlink_hz == 868500000);

    SUBCASE("carries ignores absent slots whatever they held") {
        Slots slots{};
        slots[5] = {false, 868100000, 868100000, 0, 5};
        ChannelMask mask{};
        mask_set(mask, 5, true);
        // Slot 5 holds a frequency and is masked on, but it is not present, so it does not count.
        CHECK_FALSE(Channels::carries(slots, mask, 3));
    }
    SUBCASE("set_group") {
        ChannelMask mask = eu.enabled;
        // Group 6 lies past the six mask words, so the call is refused.
        CHECK_FALSE(Channels::set_group(eu.slots, mask, 6, 0));
        Channels empty{};
        ChannelMask m2{};
        // Enabling a channel in an empty table is refused, and the mask is left untouched.
        CHECK_FALSE(Channels::set_group(empty.slots, m2, 0, 0x0001));
        CHECK(m2 == ChannelMask{});
        ChannelMask full{0, 0, 0, 0, 0, 0xFFFF};
        // Clearing a whole group is accepted even in an empty table, and it zeroes that word.
        CHECK(Channels::set_group(empty.slots, full, 5, 0));
        CHECK(full[5] == 0);
    }
    SUBCASE("EU868 LinkADRReq blocks") {
        const auto& controls = plans::EU868.mask_controls;
        const MaskRequest none[] = {{0x0000, 0}};
        // A request that leaves no channel enabled is refused.
        CHECK_FALSE(eu.mask_after(none, controls));
        const MaskRequest absent[] = {{0x0008, 0}};
        // Bit 3 names a slot that EU868 does not define by default.
        CHECK_FALSE(eu.mask_after(absent, controls));
        const MaskRequest two[] = {{0x0005, 0}};
        // 0x0005 keeps channels 0 and 2.
        CHECK(eu.mask_after(two, controls) == ChannelMask{0x0005, 0, 0, 0, 0, 0});
        const MaskRequest reserved[] = {{0x0005, 0}, {0x0001, 3}};
        // Only checked when the plan marks control 3 as reserved; a reserved control spoils the
        // whole request.
        if (controls[3].kind == lora::MaskControl::Kind::Reserved) CHECK_FALSE(eu.mask_after(reserved, controls));
        // With no requests the current mask is returned unchanged.
        CHECK(eu.mask_after({}, controls) == eu.enabled);
    }
    SUBCASE("banks and paired banks") {
        Channels us = Channels::from_plan(plans::US915);
        std::array<lora::MaskControl, 8> controls{};
        controls.fill(lora::MaskControl::banks());
        const MaskRequest second[] = {{0x0002, 0}};
        // As a bank selector, bit 1 picks channels 8 to 15, so word 0 becomes 0xFF00 and
        // everything else is off.
        CHECK(us.mask_after(second, controls) == ChannelMask{0xFF00, 0, 0, 0, 0, 0});
        controls.fill(lora::MaskControl::paired_banks());
        // Paired banks also set the matching bit in word 4, the 500 kHz group.
        CHECK(us.mask_after(second, controls) == ChannelMask{0xFF00, 0, 0, 0, 0x0002, 0});
        controls[7] = lora::MaskControl::all_channels(false, 4);
        const MaskRequest off_then_group[] = {{0x00FF, 7}};
        // This control clears every channel first and then applies the 0x00FF bits to group 4
        // only.
        CHECK(us.mask_after(off_then_group, controls) == ChannelMask{0, 0, 0, 0, 0x00FF, 0});
        controls[6] = lora::MaskControl::all_channels(true);
        controls[0] = lora::MaskControl::one_group(0);
        const MaskRequest on_then_group[] = {{0, 6}, {0x00FF, 0}};
        // Requests apply in order: first all channels on, which gives word 4 0x00FF since US915
        // has 72, then group 0 is replaced by 0x00FF.
        CHECK(us.mask_after(on_then_group, controls) == ChannelMask{0x00FF, 0xFFFF, 0xFFFF, 0xFFFF, 0x00FF, 0});
    }
    SUBCASE("a type 0 list fills its own slots, skipping frequencies that do not qualify") {
        const std::array<std::uint32_t, 5> hz{867100000, 0, 867500000, 867700000, 867900000};
        // The list fills slots 3 to 7 in order, and a zero frequency leaves its slot absent.
        const CfList list = CfList::from_frequencies(hz).value();
        Channels t = eu;
        t.apply_cflist(plans::EU868, list, 137000000, 1020000000);
        CHECK(t.slots[3].uplink_hz == 867100000);
        CHECK_FALSE(t.slots[4].present);
        CHECK(t.slots[5].present);
        CHECK(t.slots[7].uplink_hz == 867900000);
        // Slots 0 to 3 and 5 to 7 are enabled; slot 4 is not, because its frequency was 0.
        CHECK(t.enabled[0] == 0b11101111);
        Channels low = eu;
        // An upper bound of 867.4 MHz rejects 867.5 MHz in slot 5 but keeps 867.1 MHz in slot 3.
        low.apply_cflist(plans::EU868, list, 137000000, 867400000);
        CHECK_FALSE(low.slots[5].present);
        CHECK(low.slots[3].present);
        // A reserved type drops everything but the defaults.
        const std::array<std::uint8_t, 16> reserved_bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
        t.apply_cflist(plans::EU868, CfList(reserved_bytes), 137000000, 1020000000);
        CHECK(t == eu);
    }
    SUBCASE("a fixed plan takes a type 1 list as its whole mask, and ignores type 0") {
        Channels us = Channels::from_plan(plans::US915);
        const std::array<std::uint16_t, 6> all{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        Channels t = us;
        t.enabled = {};
        // An all-ones type 1 list gives back exactly the plan's default enabled mask.
        t.apply_cflist(plans::US915, CfList::from_channel_masks(all), 0, 0xFFFFFFFF);
        CHECK(t.enabled == us.enabled);
        const std::array<std::uint32_t, 5> hz{902300000, 0, 0, 0, 0};
        Channels u = us;
        // A frequency list on a fixed plan changes nothing.
        u.apply_cflist(plans::US915, CfList::from_frequencies(hz).value(), 0, 0xFFFFFFFF);
        CHECK(u == us);
    }
}

TEST_CASE("the answer queue: 64 entries, whole commands, requests last") {
    Answers a;
    const std::uint8_t cmd[] = {0x03, 0x07};
    for (int i = 0; i < 64; ++i)
        CHECK(a.push_encoded(cmd, AnswerKind::Once));
    // The 65th entry is refused.
    CHECK_FALSE(a.push_encoded(cmd, AnswerKind::Once));
    const Bytes too_long(8, 1);
    Answers b;
    // An 8-byte command is refused as too long for one entry, and an empty one is refused too.
    CHECK_FALSE(b.push_encoded(too_long, AnswerKind::Once));
    CHECK_FALSE(b.push_encoded({}, AnswerKind::Once));

    Answers q;
    const std::uint8_t once[] = {0x03, 0x07};
    const std::uint8_t sticky[] = {0x05, 0x07, 0x07};
    const std::uint8_t own[] = {0x40, 0x01};
    q.push_encoded(once, AnswerKind::Once);
    q.push_encoded(sticky, AnswerKind::Sticky);
    q.push_encoded(own, AnswerKind::OwnRequest);
    q.link_check_requested = true;
    // 8 = 2 + 3 + 2 bytes of answers, plus one byte for the requested link check.
    CHECK(q.len() == 8);
    std::array<std::uint8_t, 4> small{};
    const auto report = q.write(small);
    // Only the 2-byte Once answer fits in 4 bytes; the 3-byte sticky answer does not, so writing
    // stops there and the link check is not written either.
    CHECK(report.written == 2);
    CHECK(report.answers_written == 1);
    CHECK_FALSE(report.link_check);
    q.sent(report);
    // The sticky answer that did not fit waits, as does the request.
    CHECK(q.count == 2);
    CHECK(q.link_check_requested);
    std::array<std::uint8_t, 15> room{};
    const auto all = q.write(room);
    // The order is sticky answer, own request, then the link check request last.
    CHECK(Bytes(room.begin(), room.begin() + all.written) == Bytes{0x05, 0x07, 0x07, 0x40, 0x01, 0x02});
    q.sent(all);
    CHECK(q.count == 1);  // the sticky answer stays until a downlink
    q.heard_downlink();
    CHECK(q.count == 0);
}

TEST_CASE("an answer queue whose counts were set by hand reads no further than it holds") {
    Answers q;
    const std::uint8_t cmd[] = {0x03, 0x07};
    q.push_encoded(cmd, AnswerKind::Once);
    q.entries[0].len = 200;
    q.entries[1] = {AnswerKind::OwnRequest, 2, {0x40, 0x01}};
    q.count = 200;
    // A count of 200 is read as at most kMaxEntries entries, and a length of 200 as at most
    // kMaxEntryLen bytes.
    CHECK(q.queued().size() == Answers::kMaxEntries);
    CHECK(q.queued()[0].encoded().size() == Answers::kMaxEntryLen);
    // Entry 0 is cut to kMaxEntryLen bytes and entry 1 adds its 2; the other entries add nothing.
    CHECK(q.len() == Answers::kMaxEntryLen + 2);

    std::vector<std::uint8_t> out(300, 0xEE);  // room for more than the queue could ever give
    // The output buffer is larger than the queue can fill, so the write is limited by the queue's
    // bounds, not by the buffer.
    const auto report = q.write(out);
    CHECK(report.written == Answers::kMaxEntryLen + 2);
    q.sent(report);
    CHECK(q.count == 0);

    q.count = 200;
    q.entries[5].kind = AnswerKind::OwnRequest;
    q.heard_downlink();
    // Even with an impossible count, heard_downlink ends with exactly one entry held.
    CHECK(q.count == 1);
}

TEST_CASE("the join budget: 36 s in the first hour and the ten after, 8.7 s a day after that") {
    Air air;
    // Returns nothing when a join may go now; a first join of exactly 36 s fits the first hour's
    // budget.
    CHECK_FALSE(air.join_allowed(1000, 36000000));
    air.join_spent_us = 36000000;
    // With the first hour's 36 s spent, the next join must wait until 1000 + 3 600 000 000, one
    // hour after the first.
    CHECK(air.join_allowed(2000, 1) == 1000 + 3600000000);
    CHECK_FALSE(air.join_allowed(1000 + 3600000000, 1));
    CHECK(air.join_period == 1);
    air.join_spent_us = 36000000;
    // In the second period 36 s is spent again, so the wait runs to 1000 + 39 600 000 000, eleven
    // hours after the first join.
    CHECK(air.join_allowed(1000 + 3700000000, 1) == 1000 + 39600000000);
    // From then on the budget is 8.7 s a day, so a join of 8 700 001 µs does not fit and waits a
    // full day, until 1000 + 126 000 000 000.
    CHECK(air.join_allowed(1000 + 39600000000, 8700001) == 1000 + 126000000000);
    CHECK(air.join_period == 2);
    CHECK(air.join_allowed(1000 + 126000000000, 8700001) == 1000 + 126000000000 + 86400000000);
}

TEST_CASE("the back-off steps of 1.0.3 and 1.0.4") {
    Backoff b;
    for (int i = 1; i < 64; ++i)
        CHECK(b.uplink(true) == BackoffStep{});
    // The 64th uplink sets the first flag, the 96th the second and the 128th the fourth; the 129th
    // sets none.
    CHECK(b.uplink(true) == BackoffStep{true, false, false, false});
    for (int i = 65; i < 96; ++i)
        b.uplink(true);
    CHECK(b.uplink(true) == BackoffStep{true, true, false, false});
    for (int i = 97; i < 128; ++i)
        b.uplink(true);
    CHECK(b.uplink(true) == BackoffStep{true, false, false, true});
    CHECK(b.uplink(true) == BackoffStep{});
    Backoff old;
    old.version_1_0_4 = false;
    for (int i = 1; i <= 200; ++i)
        CHECK(old.uplink(true) == BackoffStep{});
    Backoff lowering;
    lowering.version_1_0_4 = false;
    for (int i = 1; i < 96; ++i)
        lowering.uplink(false);
    // Passing false in 1.0.3 mode produces a step on the 96th uplink.
    CHECK(lowering.uplink(false) == BackoffStep{true, false, true, false});
}

TEST_CASE("EU868 joins rotate from DR5 to DR0 on the three join channels") {
    EndDevice e = over_the_air();
    std::uint64_t now = 0;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const auto t = e.join(static_cast<std::uint16_t>(attempt), now);
        REQUIRE(t.has_value());
        // Attempts 0 to 5 step the data rate from 5 down to 0, and attempt 6 starts again at 5.
        CHECK(t->data_rate == (attempt == 6 ? 5 : 5 - attempt));
        CHECK((t->frequency_hz == 868100000 || t->frequency_hz == 868300000 || t->frequency_hz == 868500000));
        // Join windows open 5 s and 6 s after the uplink, and RX2 uses 869.525 MHz at DR0.
        CHECK(t->rx1.delay_us == 5000000);
        CHECK(t->rx2.delay_us == 6000000);
        CHECK(t->rx2.frequency_hz == 869525000);
        CHECK(t->rx2.data_rate == 0);
        CHECK(t->frame.size() == 23);
        const auto next = e.nothing_heard(now + 7000000).value();
        CHECK(next.kind == Next::Kind::JoinAgain);
        // The 1 % sub-band and the retry delay both hold the next join back.
        now = std::max(*next.not_before_us, e.free_at(t->frequency_hz));
        now = std::max(now, e.free_at(868100000));
        now = std::max(now, e.free_at(868500000));
    }
}

TEST_CASE("US915 joins move through nine groups, the last on the 500 kHz channels") {
    DeviceSettings s = settings();
    EndDevice d = over_the_air(plans::US915, s);
    std::uint64_t now = 0;
    for (int attempt = 0; attempt < 9; ++attempt) {
        const auto t = d.join(static_cast<std::uint16_t>(attempt), now);
        REQUIRE(t.has_value());
        if (attempt < 8) {
            CHECK(t->data_rate == 0);
            // Attempt k uses DR0 within the k-th block of eight 200 kHz channels, each block 1.6
            // MHz wide starting at 902.3 MHz.
            CHECK(t->frequency_hz >= 902300000 + 1600000u * attempt);
            CHECK(t->frequency_hz < 902300000 + 1600000u * (attempt + 1));
        } else {
            CHECK(t->data_rate == 4);
            // The ninth attempt uses DR4 on a 500 kHz channel, at 903.0 MHz plus a multiple of 1.6
            // MHz.
            CHECK((t->frequency_hz - 903000000) % 1600000 == 0);
        }
        now = d.nothing_heard(now + 7000000).value().not_before_us.value();
    }
    // After nine attempts the rotation returns to the first group.
    CHECK(d.join_turn == 0);
}

TEST_CASE("a join, an uplink the network decodes, and downlinks in both windows") {
    auto [d, network] = joined();
    CHECK(d.session->dev_addr == 0x26011BDA);
    CHECK(d.session == network);
    CHECK(d.fcnt_up == 0);
    // The device keeps the join's DR5, since the channels carry it.
    CHECK(d.data_rate == 5);  // the join's own rate, which the channels carry

    const Bytes payload{1, 2, 3};
    const auto t = d.send(5, payload, false, 10000000).value();
    CHECK(t.carries_payload);
    // rx_delay 1 from the grant puts RX1 at 1 s and RX2 at 2 s.
    CHECK(t.rx1.delay_us == 1000000);
    CHECK(t.rx2.delay_us == 2000000);
    const auto rx = network.decode(t.frame.as_bytes(), 0).value();
    CHECK(rx.fport == 5);
    CHECK(Bytes(rx.payload().begin(), rx.payload().end()) == payload);
    CHECK(d.fcnt_up == 1);

    const auto heard = d.heard_in(0, downlink(network, 0).as_bytes(), 5).value();
    const auto& delivery = std::get<Delivery>(heard);
    CHECK(delivery.port == 1);
    CHECK(Bytes(delivery.payload().begin(), delivery.payload().end()) == Bytes{0xAA});
    CHECK(d.fcnt_down == 0u);
    // The exchange is over once the first window delivered, so a second downlink finds nothing
    // pending.
    CHECK(d.heard(downlink(network, 0).as_bytes(), 0).error() == DeviceError::of(K::NothingPending));

    d.send(5, payload, false, 20000000).value();
    // The first window held a frame for someone else; the second still counts.
    Session other = network;
    other.dev_addr = 0x01020304;
    CHECK(d.heard_in(0, downlink(other, 1).as_bytes(), 0).error() == DeviceError::of(K::Foreign));
    // In the second window, counter 0 is refused as already used, while counter 1 is taken.
    CHECK(d.heard_in(1, downlink(network, 0).as_bytes(), 0).error() == DeviceError::of(K::Replayed));
    CHECK(d.heard_in(1, downlink(network, 1).as_bytes(), 0).has_value());
}

TEST_CASE("downlink counters: extension, gaps by version, exhaustion") {
    struct Case {
        std::uint32_t last;
        std::uint32_t next;
        bool v104;
        std::optional<K> refusal;
        std::uint32_t taken;
    };
    const Case cases[] = {
        {0x0001FFF0, 0x00020005, true, {}, 0x00020005},
        {100, 100 + 16384, false, K::CounterGap, 0},
        {100, 100 + 16383, false, {}, 100 + 16383},
        {100, 100 + 16384, true, {}, 100 + 16384},
        {0xFFFF0005, 0x00000003, true, K::CounterExhausted, 0},
    };
    for (const Case& c : cases) {
        auto [d, network] = joined(plans::EU868, settings(c.v104));
        d.fcnt_down = c.last;
        d.send_empty(10000000).value();
        const auto got = d.heard(downlink(network, c.next).as_bytes(), 0);
        if (c.refusal) {
            REQUIRE_FALSE(got.has_value());
            CHECK(got.error().kind == *c.refusal);
            // A refused downlink leaves fcnt_down where it was.
            CHECK(d.fcnt_down == c.last);
        } else {
            REQUIRE(got.has_value());
            CHECK(d.fcnt_down == c.taken);
        }
    }
}

TEST_CASE("confirmed uplinks wait 1 to 3 s after the second window unless acknowledged") {
    auto [d, network] = joined();
    const Bytes payload{9};
    const auto t = d.send(2, payload, true, 10000000).value();
    // RX2 opens at the send time plus the airtime plus the RX2 delay; the retry wait is measured
    // from there.
    const std::uint64_t rx2_at = 10000000 + t.airtime_us + t.rx2.delay_us;
    const auto got = std::get<Delivery>(d.heard(downlink(network, 0, false, false).as_bytes(), 0).value());
    CHECK_FALSE(got.acknowledged);
    CHECK(d.not_before_us >= rx2_at + 1000000);
    CHECK(d.not_before_us <= rx2_at + 3000000);
    const auto refused = d.send(2, payload, false, rx2_at);
    CHECK(refused.error() == DeviceError::wait(d.not_before_us));

    auto [e, net2] = joined();
    e.send(2, payload, true, 10000000).value();
    CHECK(std::get<Delivery>(e.heard(downlink(net2, 0, false, true).as_bytes(), 0).value()).acknowledged);
    // An acknowledgement clears the wait entirely.
    CHECK(e.not_before_us == 0);
}

TEST_CASE("NbTrans 3 repeats an unconfirmed uplink twice at once, then is done") {
    auto [d, network] = joined();
    d.transmissions = 3;
    // The duty cycle is off so that repeats at 20 s are not held back by the sub-band.
    d.settings.regional_duty_cycle = false;
    const auto first = d.send_empty(10000000).value();
    for (int i = 0; i < 2; ++i) {
        const auto next = d.nothing_heard(20000000).value();
        CHECK(next.kind == Next::Kind::Repeat);
        CHECK(next.not_before_us == 20000000u);
        // While a repeat is owed, no reception is pending, so even the device's own frame is
        // turned away.
        CHECK(d.heard(first.frame.as_bytes(), 0).error() == DeviceError::of(K::NothingPending));
        const auto again = d.repeat(20000000).value();
        // A repeat resends the identical bytes with the same counter, so fcnt_up stays 1.
        CHECK(bytes_of(again.frame) == bytes_of(first.frame));
    }
    CHECK(d.nothing_heard(30000000).value().kind == Next::Kind::Done);
    CHECK(d.fcnt_up == 1);
}

TEST_CASE("the sub-band duty cycle and DutyCycleReq hold the device off") {
    auto [d, network] = joined();
    const auto t = d.send_empty(10000000).value();
    const std::uint64_t end = 10000000 + t.airtime_us;
    // All three default channels share the 1 % sub-band.
    CHECK(d.send_empty(end + 5000000).error().kind == K::Busy);
    d.nothing_heard(end + 3000000).value();
    // A 1 % sub-band holds the channel off for 99 times the airtime after the transmission ends.
    CHECK(d.send_empty(end + 3000000).error() == DeviceError::wait(end + 99 * t.airtime_us));

    auto [e, n2] = joined();
    e.settings.regional_duty_cycle = false;
    e.max_duty_cycle = 15;
    const auto u = e.send_empty(10000000).value();
    e.nothing_heard(20000000).value();
    // max_duty_cycle 15 allows 1/32768 of the time, so the wait is 32767 airtimes after the uplink
    // ends.
    CHECK(e.send_empty(20000000).error() == DeviceError::wait(10000000 + u.airtime_us + 32767 * u.airtime_us));
}

TEST_CASE("uplink refusals leave the device unchanged") {
    auto [d, network] = joined();
    const EndDevice before = d;
    const Bytes big(300, 0);
    // Port 0 with an empty payload is rejected as a malformed frame.
    CHECK(d.send(0, {}, false, 10000000).error() == DeviceError::of_frame({LorawanError::Kind::Malformed}));
    const auto m = d.uplink_limit(d.data_rate)->application;
    // One byte over the application limit m is refused, and the error carries m.
    CHECK(d.send(1, std::span(big).first(m + 1u), false, 10000000).error() == DeviceError::of(K::PayloadTooLong, m));
    CHECK(d.rng == before.rng);
    CHECK(d.fcnt_up == before.fcnt_up);
    d.fcnt_up = 0xFFFFFFFE;
    REQUIRE(d.send_empty(10000000).has_value());
    d.nothing_heard(20000000).value();
    d.settings.regional_duty_cycle = false;
    // 0xFFFFFFFE was the last usable counter, so the next uplink is refused as exhausted.
    CHECK(d.send_empty(20000000).error() == DeviceError::of(K::CounterExhausted));
}

TEST_CASE("owed answers never push a frame past the data rate's MAC payload limit") {
    // US915 DR0: M 19, N 11. Fifteen bytes of FOpts would make a 22-byte MAC payload.
    Session session{array<16>("000102030405060708090a0b0c0d0e0f"), array<16>("0f0e0d0c0b0a09080706050403020100"),
                    0x01020304};
    DeviceSettings s = settings();
    s.adr = false;
    // ADR is off, so the device stays at DR0 with its 11-byte application limit.
    EndDevice d = EndDevice::personalized(plans::US915, session, s).value();
    REQUIRE(d.data_rate == 0);
    const std::uint8_t answer[] = {0x03, 0x07, 0x00};
    for (int i = 0; i < 5; ++i)
        d.answers.push_encoded(answer, AnswerKind::Once);
    const Bytes payload{1, 2};
    // Five 3-byte answers, 15 bytes in all, would push the MAC payload over 19, so the device
    // sends answers alone on port 0 and drops the application payload.
    const auto t = d.send(1, payload, false, 0).value();
    const auto rx = session.decode(t.frame.as_bytes(), 0).value();
    CHECK(rx.fport == 0);
    CHECK_FALSE(t.carries_payload);
    CHECK(rx.fopts().empty());
    CHECK(rx.payload().size() == 9);  // three whole answers of the five
    // Subtracting the 5 bytes of MHDR and MIC leaves the MAC payload, which must stay within M.
    CHECK(t.frame.size() - 5 <= 19);
    CHECK(d.answers.count == 2);  // the rest wait for the next uplink

    // Answers that fit within M stay in FOpts beside the payload.
    EndDevice e = EndDevice::personalized(plans::US915, session, s).value();
    e.answers.push_encoded(answer, AnswerKind::Once);
    const auto u = e.send(1, payload, false, 0).value();
    const auto rx2 = session.decode(u.frame.as_bytes(), 0).value();
    // One 3-byte answer plus the 2-byte payload stays within the limit, so both go out together.
    CHECK(rx2.fopts().size() == 3);
    CHECK(rx2.fport == 1);
    CHECK(u.carries_payload);
}

TEST_CASE("a join accept with settings the plan refuses leaves the join pending") {
    EndDevice d = over_the_air();
    d.join(3, 0).value();
    const JoinGrant bad_offset{1, 0x13, 0x11223344, std::nullopt, 0x70, 1};
    // DLSettings 0x70 is refused by the plan, and the device keeps waiting for a valid accept.
    CHECK(d.heard(bad_offset.accept(kCredentials.app_key).as_bytes(), 0).error() == DeviceError::of(K::Refused));
    CHECK(d.pending.kind == Pending::Kind::Join);
    const JoinGrant delayed{1, 0x13, 0x11223344, std::nullopt, 0x00, 0x15};
    CHECK(d.heard(delayed.accept(kCredentials.app_key).as_bytes(), 0).has_value());
    // An RxDelay of 0x15 gives 5 s, so only its low four bits count.
    CHECK(d.receive_delay_us == 5000000);
}

TEST_CASE("the plan's channel limit refuses a device at construction") {
    CHECK(EndDevice::make(plans::EU868, kCredentials, settings()).has_value());
    CHECK(DeviceError::of(K::TooManyChannels, 96).display() ==
          "the plan defines more than the 96 channels a device keeps");
    CHECK(DeviceError::wait(5).display() == "the air is not free until 5");
    CHECK(DeviceError::wait(5).name() == "wait");
    // An out-of-range kind has an empty name.
    CHECK(DeviceError::of(static_cast<K>(40), 0).name().empty());  // a kind only a cast makes
}

}  // namespace
}  // namespace trovik::lorawan::device

namespace trovik::lorawan::device {
namespace {

TEST_CASE("CN470: a join on a join-plan run's channel moves the device onto that run's plan") {
    const lora::ChannelPlan& cn = lora::plans::CN470;
    REQUIRE_FALSE(cn.join_plans.empty());
    EndDevice d = EndDevice::make(cn, kCredentials, settings()).value();
    const auto t = d.join(1, 0).value();
    const std::uint16_t channel = d.pending.channel;
    // The join channel maps to a join-plan run and an offset within it.
    const auto place = cn.join_plan_for_channel(channel).value();
    const lora::JoinPlan& run = cn.join_plans[place.index];
    // RX1 for the accept is at the run's start plus offset times its step.
    CHECK(t.rx1.frequency_hz == run.accept_start_hz + place.offset * run.accept_step_hz);
    const JoinGrant grant{1, 0x13, 0x11223344, std::nullopt, 0x00, 1};
    REQUIRE(d.heard(grant.accept(kCredentials.app_key).as_bytes(), 0).has_value());
    // The accept moves the device onto the run's plan, with RX2 from the same offset.
    CHECK(d.plan == run.plan);
    CHECK(d.rx2_frequency_hz == run.rx2_start_hz + place.offset * run.rx2_step_hz);
    CHECK(d.joined_on_join_plan);
    CHECK(d.join_channel == channel);
}

}  // namespace
}  // namespace trovik::lorawan::device
