/*
 * Builds and checks RTU frames in a fixed 256-byte buffer. parse accepts received bytes only when
 * the length and then the CRC hold. frame puts the unit byte before a PDU and appends the PDU's
 * CRC. exception reads the exception code out of a parsed frame's PDU.
 */
#include "trovik/modbus/adu.hpp"

#include <algorithm>

#include "trovik/modbus/crc.hpp"

namespace trovik::modbus {

std::expected<Adu, ModbusError> Adu::parse(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < kMinLen) return std::unexpected(ModbusError::of(ModbusError::Kind::ShortFrame));
    if (bytes.size() > kMaxLen) return std::unexpected(ModbusError::of(ModbusError::Kind::LongFrame));
    const std::size_t body = bytes.size() - 2;
    const std::uint16_t computed = crc16(bytes.first(body));
    // The CRC travels low byte first, so trailing bytes C5 CD read as 0xCDC5.
    const auto carried = static_cast<std::uint16_t>(bytes[body] | bytes[body + 1] << 8);
    if (computed != carried) return std::unexpected(ModbusError::crc_mismatch(computed, carried));
    Adu adu;
    std::ranges::copy(bytes, adu.bytes_.begin());
    adu.len_ = bytes.size();
    return adu;
}

std::expected<Adu, ModbusError> Adu::frame(std::uint8_t unit, std::span<const std::uint8_t> pdu) noexcept {
    if (pdu.empty()) return std::unexpected(ModbusError::of(ModbusError::Kind::ShortFrame));
    // 253 is 256 less the unit byte and the two CRC bytes.
    if (pdu.size() > kMaxLen - 3) return std::unexpected(ModbusError::of(ModbusError::Kind::LongFrame));
    Adu adu;
    adu.bytes_[0] = unit;
    std::ranges::copy(pdu, adu.bytes_.begin() + 1);
    const std::size_t body = pdu.size() + 1;
    const std::uint16_t crc = crc16({adu.bytes_.data(), body});
    adu.bytes_[body] = static_cast<std::uint8_t>(crc);
    adu.bytes_[body + 1] = static_cast<std::uint8_t>(crc >> 8);
    adu.len_ = body + 2;
    return adu;
}

std::optional<Exception> Adu::exception() const noexcept {
    const auto p = pdu();
    // An exception reply needs both the function byte and a code byte; a code outside the table
    // gives nothing.
    if (p.size() < 2 || !(p[0] & function::kExceptionBit)) return std::nullopt;
    return exception_from_code(p[1]);
}

}  // namespace trovik::modbus
