// The relay's configuration: the five relay MAC requests, the hourly token
// reload, the join filter and the forward status a WOR ACK reports.
#include <algorithm>

#include "trovik/lorawan/device/end_device.hpp"
#include "trovik/lorawan/relay/state.hpp"

namespace trovik::lorawan::relay {

namespace {

// Handles the relay MAC requests against a RelayState: RelayState::command sends each request to a
// handler that checks its fields against the device's band plan and answers with per-field
// acknowledgement bits. Token buckets in ForwardLimits and in each trusted slot are set up here.
// reload refills them once per whole hour counted from hour_origin, and forward_status reads them.
// Nothing is credited until begin_hours sets hour_origin, and enabling a config where none existed
// clears hour_origin so the count restarts. join_action picks the outcome for a join request from
// the filter list and the default action.
constexpr std::uint32_t kLowestRelayHz = 100000000;
// Indexed by the second channel's ACK offset code 0..5; conf adds the chosen entry to the WOR
// frequency, e.g. code 2 on 869100000 Hz gives an ACK frequency of 869500000 Hz.
constexpr std::uint32_t kAckOffsetsHz[6] = {0, 200000, 400000, 800000, 1600000, 3200000};

// The radio settings of a downlink data rate, when it is LoRa.
std::optional<lora::LinkSettings> lora_link(std::span<const lora::DataRateEntry> rates, std::uint8_t dr) noexcept {
    // Empty when dr lies past the table, the entry is absent or it is not LoRa, so callers treat
    // such a rate as unusable.
    if (dr >= rates.size() || !rates[dr] || rates[dr]->modulation != lora::DataRate::Modulation::Lora)
        return std::nullopt;
    return rates[dr]->link_settings();
}

bool usable(const device::EndDevice& d, std::uint32_t hz) noexcept {
    // A frequency must reach kLowestRelayHz and lie within the device's inclusive
    // lowest_hz..highest_hz range.
    return hz >= kLowestRelayHz && d.settings.lowest_hz <= hz && hz <= d.settings.highest_hz;
}

bool channel_ok(const device::EndDevice& d, const lora::RelayChannel& c) noexcept {
    // A relay channel is accepted only if its data rate is a LoRa downlink rate and both its WOR
    // and ACK frequencies pass usable.
    return lora_link(d.plan->downlink_data_rates, c.data_rate) && usable(d, c.wor_frequency_hz) &&
           usable(d, c.ack_frequency_hz);
}

}  // namespace

// Checks that one channel-activity scan fits its share of the CAD period; a rate with no LoRa
// settings counts as fitting here, and the channel checks refuse it separately.
bool scans_fit(std::span<const lora::DataRateEntry> downlink_rates, const RelayConfig& config,
               CadToRx cad_to_rx) noexcept {
    std::uint64_t budget = period_us(config.cad_periodicity);
    // Two channels share one period, so each gets half, rounded down by the shift.
    if (config.second_channel) budget >>= 1;
    // E.g. cad_to_rx 3 gives 10 symbols, so at a symbol time of 1024 us the scan needs 10240 us of
    // the budget.
    const std::uint64_t symbols = 2 * std::uint64_t{static_cast<std::uint8_t>(cad_to_rx)} + 4;
    const auto fits = [&](const lora::RelayChannel& c) {
        const auto link = lora_link(downlink_rates, c.data_rate);
        return !link || link->symbol_time_us() * symbols <= budget;
    };
    return fits(config.default_channel) && (!config.second_channel || fits(*config.second_channel));
}

// Runs on a whole RelayConfig the checks conf applies to a request: both channels valid and the
// scans fitting.
bool config_ok(const device::EndDevice& device, const RelayConfig& config, CadToRx cad_to_rx) noexcept {
    if (!channel_ok(device, config.default_channel)) return false;
    if (config.second_channel && !channel_ok(device, *config.second_channel)) return false;
    return scans_fit(device.plan->downlink_data_rates, config, cad_to_rx);
}

// Entry i of reload_rates and size_codes sets the bucket that buckets() returns at position i.
void ForwardLimits::configure(std::uint8_t reset, const std::array<std::uint8_t, 4>& reload_rates,
                              const std::array<std::uint8_t, 4>& size_codes) noexcept {
    const auto all = buckets();
    for (std::size_t i = 0; i < all.size(); ++i) {
        TokenBucket& b = *all[i];
        const std::uint8_t rate = reload_rates[i];
        // A rate of 127 or more means no limit: the bucket is stored unlimited with zero size and
        // zero tokens.
        const bool limited = rate < 127;
        // Capacity is the rate times the multiplier for the size code, e.g. rate 10 with a
        // multiplier of 4 gives 40.
        const auto size = static_cast<std::uint16_t>(limited ? (rate & 0x7F) * bucket_multiplier(size_codes[i]) : 0);
        // Kept so reset mode 3 can carry the old token count over.
        const TokenBucket before = b;
        b = {limited, rate, size, size};
        if (!limited) {
            b.tokens = 0;
            continue;
        }
        // Mode 0 empties the bucket, 1 gives reload_rate tokens capped at the size, 2 fills it,
        // and 3 keeps the old count capped at the new size, or fills it when the bucket was
        // unlimited before.
        switch (reset & 3) {
            case 0: b.tokens = 0; break;
            case 1: b.tokens = std::min<std::uint16_t>(size, rate); break;
            case 2: b.tokens = size; break;
            default: b.tokens = before.limited ? std::min(before.tokens, size) : size; break;
        }
    }
}

}  // namespace trovik::lorawan::relay

namespace trovik::lorawan::device {

namespace {

using namespace relay;

// Disabling clears the config and hour origin and acknowledges every field. The second channel is
// checked only when second_channel_index is 1; otherwise its bits stay true. The config is stored
// only when every check passes.
MacCommand conf(RelayState& s, const EndDevice& d, const mac::RelayConfReq& r) {
    mac::RelayConfAns ans;
    if (!r.enabled) {
        s.config.reset();
        s.hour_origin.reset();
        return mac::RelayConfAns{true, true, true, true, true, true};
    }
    const auto& relays = d.plan->relay_channels;
    const bool default_ok = r.default_channel_index < relays.size() && channel_ok(d, relays[r.default_channel_index]);
    const bool cad_ok = r.cad_periodicity < kCadPeriodicities;
    const bool index_ok = r.second_channel_index < 2;
    bool dr_ok = true;
    bool freq_ok = true;
    bool offset_ok = true;
    std::optional<lora::RelayChannel> second;
    if (r.second_channel_index == 1) {
        dr_ok = lora_link(d.plan->downlink_data_rates, r.second_channel_data_rate).has_value();
        freq_ok = usable(d, r.frequency_hz);
        // Starts false so an offset code above 5 is refused; ack_hz then stays 0.
        offset_ok = false;
        std::uint32_t ack_hz = 0;
        if (r.second_channel_ack_offset <= 5) {
            // Summed in 64 bits so a frequency near the top of the 32-bit range cannot wrap, e.g.
            // 4294967000 + 3200000 exceeds 0xFFFFFFFF and is refused.
            const std::uint64_t sum = std::uint64_t{r.frequency_hz} + kAckOffsetsHz[r.second_channel_ack_offset];
            ack_hz = static_cast<std::uint32_t>(sum);
            offset_ok = sum <= 0xFFFFFFFF && usable(d, ack_hz);
        }
        second = lora::RelayChannel{r.frequency_hz, ack_hz, r.second_channel_data_rate};
    }
    // Without a valid default channel this bit reports only the range check; otherwise it also
    // requires the candidate's scans to fit.
    ans.cad_periodicity_ack = cad_ok;
    bool fits = false;
    if (default_ok && cad_ok) {
        // The candidate holds the second channel even when its checks failed, but it is stored
        // only after all of them pass.
        const RelayConfig candidate{second, relays[r.default_channel_index],
                                    static_cast<CadPeriodicity>(r.cad_periodicity)};
        fits = scans_fit(d.plan->downlink_data_rates, candidate, s.cad_to_rx);
        ans.cad_periodicity_ack = fits;
        if (index_ok && dr_ok && offset_ok && freq_ok && fits) {
            // Going from disabled to enabled restarts the hour count; replacing an existing config
            // keeps the running hours.
            if (!s.config) s.hour_origin.reset();
            s.config = candidate;
        }
    }
    ans.default_channel_index_ack = default_ok;
    ans.second_channel_index_ack = index_ok;
    ans.second_channel_data_rate_ack = dr_ok;
    ans.second_channel_ack_offset_ack = offset_ok;
    ans.second_channel_frequency_ack = freq_ok;
    return ans;
}

// Index 0 sets the default action and takes only an empty EUI with action 1 or 2; indexes
// 1..kJoinFilters address join_filters. The first answer bit reports whether the request as a
// whole was accepted; the length and action bits are judged on their own.
MacCommand filter_list(RelayState& s, const mac::FilterListReq& r) {
    bool combined = false;
    if (r.index == 0) {
        if (r.eui_len == 0 && (r.action == 1 || r.action == 2)) {
            s.default_filter = r.action == 1 ? FilterAction::Forward : FilterAction::Filter;
            combined = true;
        }
    } else if (r.index <= kJoinFilters) {
        JoinFilter& entry = s.join_filters[r.index - 1];
        if (r.eui_len == 0) {
            // An empty EUI only clears a rule, and only with action 0.
            combined = r.action == 0;
            if (combined) entry = JoinFilter{};
        } else if (r.action == 1 || r.action == 2) {
            combined = true;
            // For an EUI longer than 16 bytes the combined bit stays true, but nothing is written
            // and the length bit reports the refusal.
            if (r.eui_len <= 16) {
                entry = JoinFilter{r.action == 1 ? FilterAction::Forward : FilterAction::Filter, {}, r.eui_len};
                std::copy_n(r.eui.begin(), r.eui_len, entry.eui.begin());
            }
        }
    }
    return mac::FilterListAns{combined, r.eui_len <= 16, r.action < 3};
}

// An empty or out-of-range slot answers not acknowledged with counter 0.
MacCommand ctrl_uplink_list(RelayState& s, const mac::CtrlUplinkListReq& r) {
    if (r.index >= kTrustedDevices || !s.trusted[r.index]) return mac::CtrlUplinkListAns{false, 0};
    // The last WFCnt used is one below next_wfcnt; it is read before any removal so the answer
    // still carries it.
    const auto wfcnt = static_cast<std::uint32_t>(s.trusted[r.index]->next_wfcnt - 1);
    if (r.action == 1) s.trusted[r.index].reset();
    return mac::CtrlUplinkListAns{true, wfcnt};
}

}  // namespace

// Returns the answer to one of the five relay requests, or nullopt for any other command type.
std::optional<MacCommand> RelayState::command(const EndDevice& device, const MacCommand& request) noexcept {
    if (const auto* r = request.get_if<mac::RelayConfReq>()) return conf(*this, device, *r);
    if (const auto* r = request.get_if<mac::FilterListReq>()) return filter_list(*this, *r);
    if (const auto* r = request.get_if<mac::CtrlUplinkListReq>()) return ctrl_uplink_list(*this, *r);
    if (const auto* r = request.get_if<mac::UpdateUplinkListReq>()) {
        // An out-of-range index stores nothing but is still answered with a default
        // UpdateUplinkListAns.
        if (r->index < kTrustedDevices) {
            TokenBucket limit{false, r->reload_rate, 0, 0};
            // Rates above 62 leave the device's bucket unlimited with zero size; e.g. rate 10 with
            // a multiplier of 8 gives an 80-token bucket that starts full.
            if (r->reload_rate <= 62) {
                const auto size = static_cast<std::uint16_t>(r->reload_rate * bucket_multiplier(r->bucket_size));
                limit = {true, r->reload_rate, size, size};
            }
            Key root;
            std::copy(r->root_wor_s_key.begin(), r->root_wor_s_key.end(), root.begin());
            // Replaces any earlier device in the slot, with keys derived from the root key and
            // dev_addr.
            trusted[r->index] = TrustedDevice{WorKeys::derive(root, r->dev_addr), r->wfcnt, r->dev_addr, limit};
        }
        return mac::UpdateUplinkListAns{};
    }
    if (const auto* r = request.get_if<mac::ConfigureFwdLimitReq>()) {
        // The reset mode is masked to its two low bits, and the rates and size codes are passed in
        // one shared order.
        limits.configure(
            r->reset_limit_counters & 3,
            {r->join_request_reload_rate, r->notify_reload_rate, r->global_uplink_reload_rate, r->overall_reload_rate},
            {r->join_request_bucket_size, r->notify_bucket_size, r->global_uplink_bucket_size, r->overall_bucket_size});
        return mac::ConfigureFwdLimitAns{};
    }
    return std::nullopt;
}

// Does nothing before begin_hours; a clock behind the origin counts as zero hours.
void RelayState::reload(std::uint64_t now_us) noexcept {
    if (!hour_origin) return;
    const std::uint64_t hours = (now_us > *hour_origin ? now_us - *hour_origin : 0) / kHourUs;
    if (hours <= hours_counted) return;
    // Only hours not yet credited count, e.g. hours_counted 1 at 2.5 h past the origin credits one
    // hour, and further calls within that hour credit none.
    const std::uint64_t d = hours - hours_counted;
    for (TokenBucket* b : limits.buckets())
        b->credit(d);
    for (auto& slot : trusted)
        if (slot) slot->limit.credit(d);
    hours_counted = hours;
}

// Each limited forward bucket gets reload_rate tokens capped at its size; the trusted-device
// buckets keep their tokens.
void RelayState::begin_hours(std::uint64_t now_us) noexcept {
    hour_origin = now_us;
    hours_counted = 0;
    for (TokenBucket* b : limits.buckets())
        if (b->limited) b->tokens = std::min<std::uint16_t>(b->reload_rate, b->bucket_size);
}

// Available needs tokens in the device's own bucket and in both the global uplink and overall
// buckets. If any of these is dead the slot is Disabled; otherwise the hint depends on how far
// into the current hour now_us lies, e.g. 40 minutes in gives RetryIn30Minutes.
ForwardState RelayState::forward_status(std::uint8_t slot, std::uint64_t now_us) const noexcept {
    if (slot >= kTrustedDevices || !trusted[slot]) return ForwardState::Disabled;
    const TokenBucket& own = trusted[slot]->limit;
    if (!own.exhausted() && !limits.global_uplink.exhausted() && !limits.overall.exhausted())
        return ForwardState::Available;
    if (own.dead() || limits.global_uplink.dead() || limits.overall.dead()) return ForwardState::Disabled;
    if (!hour_origin) return ForwardState::RetryIn60Minutes;
    const std::uint64_t into_hour = (now_us > *hour_origin ? now_us - *hour_origin : 0) % kHourUs;
    return into_hour < kHourUs / 2 ? ForwardState::RetryIn60Minutes : ForwardState::RetryIn30Minutes;
}

FilterAction RelayState::join_action(std::span<const std::uint8_t, 16> key) const noexcept {
    // With no matching rule the default applies; best starts at 0, so a rule of length 0 matches
    // every key.
    FilterAction action = default_filter;
    std::uint8_t best = 0;
    // The longest matching rule wins, and among equally long ones the last.
    for (const JoinFilter& f : join_filters) {
        // A rule claiming more of the EUI than it holds, set by hand, matches nothing.
        if (f.action == FilterAction::NoRule || f.eui_len < best || f.eui_len > f.eui.size()) continue;
        if (std::equal(f.eui.begin(), f.eui.begin() + f.eui_len, key.begin())) {
            action = f.action;
            best = f.eui_len;
        }
    }
    return action;
}

}  // namespace trovik::lorawan::device
