/*
 * Checks a request PDU the way a device would before serving it, returning the parsed Request or
 * the exception to answer with. The function code is checked first, so an unknown code is
 * IllegalFunction whatever follows. Every known code then needs the two big-endian words at bytes
 * 1 to 4. Each kind adds its own limits on count, exact length and byte count, and any breach is
 * IllegalDataValue.
 */
#include "trovik/modbus/request.hpp"

#include "trovik/modbus/pdu.hpp"

namespace trovik::modbus {
namespace {

// The 16-bit word at `at`, most significant byte first; the caller has
// checked that both bytes are there.
std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

std::expected<Request, Exception> Request::parse(std::span<const std::uint8_t> pdu) noexcept {
    using enum Exception;
    if (pdu.empty()) return std::unexpected(IllegalFunction);
    const std::uint8_t fc = pdu[0];
    Kind kind;
    switch (fc) {
        case function::kReadCoils: kind = Kind::ReadCoils; break;
        case function::kReadDiscreteInputs: kind = Kind::ReadDiscreteInputs; break;
        case function::kReadHoldingRegisters: kind = Kind::ReadHoldingRegisters; break;
        case function::kReadInputRegisters: kind = Kind::ReadInputRegisters; break;
        case function::kWriteSingleCoil: kind = Kind::WriteSingleCoil; break;
        case function::kWriteSingleRegister: kind = Kind::WriteSingleRegister; break;
        case function::kWriteMultipleCoils: kind = Kind::WriteMultipleCoils; break;
        case function::kWriteMultipleRegisters: kind = Kind::WriteMultipleRegisters; break;
        default: return std::unexpected(IllegalFunction);
    }
    // Even a known function with fewer than five bytes is IllegalDataValue.
    if (pdu.size() < 5) return std::unexpected(IllegalDataValue);
    const std::uint16_t first = word_at(pdu, 1);
    const std::uint16_t second = word_at(pdu, 3);
    Request r{.kind = kind, .start = first};
    const auto bad = std::unexpected(IllegalDataValue);
    switch (kind) {
        case Kind::ReadCoils:
        case Kind::ReadDiscreteInputs:
            // 1 to 2000 bits, with nothing after the count.
            if (second == 0 || second > Pdu::kMaxReadBits || pdu.size() != 5) return bad;
            r.count = second;
            return r;
        case Kind::ReadHoldingRegisters:
        case Kind::ReadInputRegisters:
            if (second == 0 || second > Pdu::kMaxReadRegisters || pdu.size() != 5) return bad;
            r.count = second;
            return r;
        case Kind::WriteSingleCoil:
            // Only 0x0000 (off) and 0xFF00 (on) are accepted values.
            if ((second != 0x0000 && second != 0xFF00) || pdu.size() != 5) return bad;
            r.on = second == 0xFF00;
            return r;
        case Kind::WriteSingleRegister:
            if (pdu.size() != 5) return bad;
            r.value = second;
            return r;
        case Kind::WriteMultipleCoils: {
            // 10 coils need (10 + 7) / 8 = 2 data bytes, so the PDU must be 8 bytes long with 2 at
            // byte 5. The length tests come first, so pdu[5] is read only when it is present.
            const std::size_t bytes = (std::size_t{second} + 7) / 8;
            if (second == 0 || second > Pdu::kMaxWriteCoils || pdu.size() == 5 || pdu.size() != 6 + bytes ||
                pdu[5] != bytes)
                return bad;
            r.count = second;
            r.data = pdu.subspan(6);
            return r;
        }
        case Kind::WriteMultipleRegisters: {
            // Two bytes per register: 123 registers make 246, which one count byte can state.
            const std::size_t bytes = 2 * std::size_t{second};
            if (second == 0 || second > Pdu::kMaxWriteRegisters || pdu.size() == 5 || pdu.size() != 6 + bytes ||
                pdu[5] != bytes)
                return bad;
            r.count = second;
            r.data = pdu.subspan(6);
            return r;
        }
    }
    return bad;
}

}  // namespace trovik::modbus
