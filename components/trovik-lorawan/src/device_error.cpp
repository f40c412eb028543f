/*
 * Gives each error kind of resuming saved state and of the end device a short machine name and a
 * readable sentence. DeviceError's sentence for a frame or state failure appends the nested
 * error's own display text.
 */
#include "trovik/lorawan/device/error.hpp"

#include <array>

#include "trovik/core/bounded.hpp"

namespace trovik::lorawan::device {

std::string_view StateError::name() const noexcept {
    // Looked up by the enumerator's value, so the order here must follow StateError::Kind.
    static constexpr std::array<std::string_view, 4> kNames{"length", "corrupt", "format", "plan"};
    return core::entry_or(kNames, kind, std::string_view{});  // no name for a kind only a cast makes
}

std::string StateError::display() const {
    switch (kind) {
        case Kind::Length: return "a saved state is 1678 bytes";
        case Kind::Corrupt: return "the saved state is corrupt";
        // format carries the format byte that from_bytes would not accept.
        case Kind::Format: return "saved state format " + std::to_string(format) + " is not read here";
        case Kind::Plan: return "the state was saved on another channel plan";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

std::string_view DeviceError::name() const noexcept {
    // Looked up by enumerator value like the list above: sixteen names in the order of
    // DeviceError::Kind.
    static constexpr std::array<std::string_view, 16> kNames{"too_many_channels",
                                                             "no_credentials",
                                                             "not_joined",
                                                             "busy",
                                                             "nothing_pending",
                                                             "wait",
                                                             "no_channel",
                                                             "data_rate",
                                                             "payload_too_long",
                                                             "counter_exhausted",
                                                             "frame",
                                                             "foreign",
                                                             "replayed",
                                                             "counter_gap",
                                                             "refused",
                                                             "state"};
    return core::entry_or(kNames, kind, std::string_view{});  // no name for a kind only a cast makes
}

std::string DeviceError::display() const {
    // value is rendered once and used only by the kinds whose text needs a number: a channel
    // count, a time, a data rate or a byte count.
    const std::string n = std::to_string(value);
    switch (kind) {
        case Kind::TooManyChannels: return "the plan defines more than the " + n + " channels a device keeps";
        case Kind::NoCredentials: return "the device has no keys to join with";
        case Kind::NotJoined: return "the device has not joined a network";
        case Kind::Busy: return "a transmission is still waiting on its windows";
        case Kind::NothingPending: return "nothing is waiting on its windows";
        // For example, value 1500000 reads "the air is not free until 1500000".
        case Kind::Wait: return "the air is not free until " + n;
        case Kind::NoChannel: return "no enabled channel carries the data rate";
        case Kind::DataRate: return "DR" + n + " is not a LoRa data rate here";
        case Kind::PayloadTooLong: return "the payload does not fit; " + n + " bytes do";
        case Kind::CounterExhausted: return "the uplink frame counter is spent";
        // frame holds the decoding error when kind is Frame, and its own text is appended.
        case Kind::Frame: return "the frame did not decode: " + frame.display();
        case Kind::Foreign: return "the frame is for another device";
        case Kind::Replayed: return "the frame repeats an earlier downlink";
        case Kind::CounterGap: return "the frame counter jumped too far ahead";
        case Kind::Refused: return "the join accept carries settings not allowed";
        case Kind::State: return "the saved state was not resumed: " + state.display();
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

}  // namespace trovik::lorawan::device
