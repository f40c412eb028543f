/*
 * Grows a PhyPayload inside its fixed byte buffer. extend reserves the next n bytes and advances
 * the size, and it throws std::length_error when those bytes would run past the buffer, so append
 * and push_back change nothing on overflow.
 */
#include "trovik/lorawan/frame.hpp"

#include <algorithm>
#include <stdexcept>

namespace trovik::lorawan {

void PhyPayload::append(std::span<const std::uint8_t> bytes) { std::ranges::copy(bytes, extend(bytes.size()).begin()); }

void PhyPayload::push_back(std::uint8_t byte) { extend(1)[0] = byte; }

std::span<std::uint8_t> PhyPayload::extend(std::size_t n) {
    if (n > bytes_.size() - size_) throw std::length_error("a LoRaWAN frame holds at most 256 bytes");
    const std::span<std::uint8_t> room = std::span(bytes_).subspan(size_, n);
    size_ += n;
    return room;
}

}  // namespace trovik::lorawan
