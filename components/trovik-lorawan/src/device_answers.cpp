/*
 * Keeps the queued MAC answers and the device's own requests in a fixed array with a live count,
 * next to two one-byte request flags. push_encoded appends an entry. write packs answers first,
 * then own requests, then the flagged requests into an outgoing buffer and reports how much of
 * each fit. sent takes that same report to drop what went out, and heard_downlink keeps only own
 * requests.
 */
#include "trovik/lorawan/device/answers.hpp"

#include <algorithm>

namespace trovik::lorawan::device {

bool Answers::push_encoded(std::span<const std::uint8_t> command, AnswerKind kind) noexcept {
    // Refuses a full queue, an empty command or one longer than kMaxEntryLen, and leaves the queue
    // unchanged in each case.
    if (count >= kMaxEntries || command.empty() || command.size() > kMaxEntryLen) return false;
    Entry& entry = entries[count++];
    entry = {kind, static_cast<std::uint8_t>(command.size()), {}};
    std::ranges::copy(command, entry.bytes.begin());
    return true;
}

void Answers::heard_downlink() noexcept {
    const std::size_t queued_now = queued().size();
    std::uint8_t kept = 0;
    // Compacts in place and keeps own requests in their order; every other kind of entry is
    // dropped once a downlink is heard.
    for (std::size_t i = 0; i < queued_now; ++i)
        if (entries[i].kind == AnswerKind::OwnRequest) entries[kept++] = entries[i];
    // Resets the vacated tail so no stale entry bytes remain past count.
    std::fill(entries.begin() + kept, entries.begin() + static_cast<std::ptrdiff_t>(queued_now), Entry{});
    count = kept;
}

std::size_t Answers::len() const noexcept {
    std::size_t total = std::size_t{link_check_requested} + std::size_t{device_time_requested};
    for (const Entry& entry : queued())
        total += entry.encoded().size();
    return total;
}

Answers::Report Answers::write(std::span<std::uint8_t> out) const noexcept {
    Report report;
    const auto append = [&](std::span<const std::uint8_t> bytes) {
        // report.written never exceeds out.size(), so this subtraction cannot wrap.
        if (out.size() - report.written < bytes.size()) return false;
        std::ranges::copy(bytes, out.begin() + static_cast<std::ptrdiff_t>(report.written));
        report.written += bytes.size();
        return true;
    };
    for (const Entry& entry : queued()) {
        if (entry.kind == AnswerKind::OwnRequest) continue;
        // Stops at the first entry that does not fit, so the answers written are always a leading
        // run of the queue in order, which sent relies on when it counts them off.
        if (!append(entry.encoded())) return report;
        ++report.answers_written;
    }
    for (const Entry& entry : queued()) {
        if (entry.kind != AnswerKind::OwnRequest) continue;
        if (!append(entry.encoded())) return report;
        ++report.requests_written;
    }
    // Each flagged request is a single byte and is only tried after every queued entry was
    // written.
    if (link_check_requested) report.link_check = append(std::span(&kLinkCheckReq, 1));
    if (device_time_requested) report.device_time = append(std::span(&kDeviceTimeReq, 1));
    return report;
}

void Answers::sent(const Report& report) noexcept {
    std::size_t answers = 0;
    std::size_t requests = 0;
    const std::size_t queued_now = queued().size();
    std::uint8_t kept = 0;
    for (std::size_t i = 0; i < queued_now; ++i) {
        const Entry& entry = entries[i];
        bool keep = true;
        // Drops the first requests_written own requests and the first answers_written other
        // entries, but keeps sticky ones among those. For example, a queue of Once, Sticky,
        // OwnRequest, Once with 2 answers and 1 request written keeps Sticky and the last Once.
        if (entry.kind == AnswerKind::OwnRequest)
            keep = requests++ >= report.requests_written;
        else if (answers++ < report.answers_written)
            keep = entry.kind == AnswerKind::Sticky;
        if (keep) entries[kept++] = entry;
    }
    std::fill(entries.begin() + kept, entries.begin() + static_cast<std::ptrdiff_t>(queued_now), Entry{});
    count = kept;
    if (report.link_check) link_check_requested = false;
    if (report.device_time) device_time_requested = false;
}

}  // namespace trovik::lorawan::device
