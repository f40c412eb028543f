/*
 * Runs one Modbus RTU exchange at a time over a serial port. transact checks the request with
 * Request::parse, keeps the frame gap, drops stale input and writes the frame; for unit 0 it only
 * waits the turnaround. For any other unit it reads a reply whose length it predicts from the
 * request and narrows as the function and byte-count bytes arrive, then checks the CRC, unit,
 * function and exception code in that order. The public reads and writes build a PDU, go through
 * read_bits, read_words or write, and compare the reply's contents with what was asked.
 */
#include "trovik/modbus/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "trovik/core/text.hpp"
#include "trovik/modbus/request.hpp"
#include "trovik/modbus/response.hpp"

namespace trovik::modbus {
namespace {

using Kind = ClientError::Kind;

// Carries only the kind and unit; every other field keeps its default.
std::unexpected<ClientError> fail(Kind kind, std::uint8_t unit) { return std::unexpected(ClientError{kind, unit}); }

std::unexpected<ClientError> fail_modbus(Kind kind, std::uint8_t unit, ModbusError e) {
    ClientError err{kind, unit};
    err.modbus = e;
    return std::unexpected(std::move(err));
}

std::unexpected<ClientError> fail_port(std::uint8_t unit, serial::PortError e) {
    ClientError err{Kind::Port, unit};
    err.port = std::move(e);
    return std::unexpected(std::move(err));
}

std::string hex2(std::uint8_t v) { return core::text::hex_prefixed(v, 4); }

// The whole reply frame's length before a byte of it has arrived, from the
// checked request: at most 2000 bits or 125 registers, so it never passes
// one frame's 256 bytes.
std::size_t expected_length(const Request& request) {
    // The 5 counts the unit, function, byte count and two CRC bytes. 10 coils add (10 + 7) / 8 = 2
    // data bytes, for 7 in all, and 10 registers add 20, for 25. 2000 bits and 125 registers both
    // reach 255.
    switch (request.kind) {
        case Request::Kind::ReadCoils:
        case Request::Kind::ReadDiscreteInputs: return 5 + (std::size_t{request.count} + 7) / 8;
        case Request::Kind::ReadHoldingRegisters:
        case Request::Kind::ReadInputRegisters: return 5 + 2 * std::size_t{request.count};
        default: return 8;  // a write's echo
    }
}

// Unit, function with its high bit set, exception code, and two CRC bytes.
constexpr std::size_t kExceptionReplyLen = 5;
// A byte count past this would make a frame longer than 256 bytes.
constexpr std::size_t kMaxByteCount = Adu::kMaxLen - 5;

// Time left of `total` in nanoseconds, as saturating_nanos gives it. A negative elapsed counts as
// none, and an overrun gives zero. For example, 1 s with 300 ms spent leaves {0, 700000000}.
serial::Duration remaining(serial::Duration total, std::chrono::steady_clock::duration elapsed) {
    const std::uint64_t total_ns = total.saturating_nanos();
    const auto spent = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    const std::uint64_t left = total_ns > spent ? total_ns - spent : 0;
    return {left / 1'000'000'000, static_cast<std::uint32_t>(left % 1'000'000'000)};
}

}  // namespace

// An out-of-range kind, which only a cast can make, gives an empty name.
std::string_view ClientError::kind_name() const noexcept {
    switch (kind) {
        case Kind::Request: return "request";
        case Kind::BroadcastRead: return "broadcast_read";
        case Kind::Port: return "port";
        case Kind::Timeout: return "timeout";
        case Kind::Frame: return "frame";
        case Kind::WrongUnit: return "wrong_unit";
        case Kind::WrongFunction: return "wrong_function";
        case Kind::Mismatch: return "mismatch";
        case Kind::Exception: return "exception";
    }
    return {};
}

std::string ClientError::message() const {
    const std::string u = std::to_string(unit);
    switch (kind) {
        case Kind::Request: return "the request cannot be sent: " + modbus.message();
        case Kind::BroadcastRead: return "a read cannot be broadcast, since no device answers a broadcast";
        case Kind::Port: return "the serial port failed: " + (port ? port->message() : std::string());
        case Kind::Timeout:
            // A timeout with no bytes reads differently from one that stopped partway through a
            // reply.
            if (received == 0) return "unit " + u + " did not answer within the response timeout";
            return "unit " + u + " sent " + std::to_string(received) + " bytes of a reply and then went quiet";
        case Kind::Frame: return "the reply is not a valid frame: " + modbus.message();
        case Kind::WrongUnit: return "unit " + std::to_string(found) + " answered a request for unit " + u;
        case Kind::WrongFunction:
            return "the reply names function " + hex2(found) + ", not the " + hex2(function) + " asked for";
        case Kind::Mismatch: return "unit " + u + " answered with values the request did not ask for";
        case Kind::Exception:
            return "unit " + u + " refused function " + hex2(function) + " with exception " +
                   hex2(exception_code(exception)) + ", " + std::string(exception_text(exception));
    }
    return {};
}

// The gap is 3.5 character times, each rounded up to whole nanoseconds, with the gap rounded half
// up; a baud of 0 is taken as 1 so nothing divides by zero. With 11 bits per character at 9600
// baud, character_ns = 1145834 and gap = (7 * 1145834 + 1) / 2 = 4010419 ns.
serial::Duration Client::frame_gap(const serial::Settings& settings) noexcept {
    if (settings.baud > 19200) return {0, 1'750'000};
    const std::uint64_t baud = std::max<std::uint64_t>(settings.baud, 1);
    const std::uint64_t character_ns = (settings.bits_per_character() * 1'000'000'000u + baud - 1) / baud;
    const std::uint64_t gap = (7 * character_ns + 1) / 2;
    return {gap / 1'000'000'000, static_cast<std::uint32_t>(gap % 1'000'000'000)};
}

std::expected<std::optional<Adu>, ClientError> Client::transact(std::uint8_t unit, const Pdu& request) {
    // Whatever the device would refuse, nothing is sent: the values do not
    // make a request one frame carries.
    const std::expected<Request, Exception> checked = Request::parse(request.as_bytes());
    // Every refusal from Request::parse is reported as a ValueCount request error, whichever
    // exception it names.
    if (!checked) return fail_modbus(Kind::Request, unit, ModbusError::of(ModbusError::Kind::ValueCount));
    // Refused before the gap is kept or anything is written.
    if (unit == 0 && !checked->is_write()) return fail(Kind::BroadcastRead, unit);

    const Adu frame = request.to_adu(unit);
    port_.wait(frame_gap(port_.settings()));
    // Nothing left over from earlier traffic may be taken for this reply.
    if (auto r = port_.discard_input(); !r) return fail_port(unit, std::move(r.error()));
    if (auto r = port_.write(frame.as_bytes()); !r) return fail_port(unit, std::move(r.error()));
    // After the turnaround the caller receives an empty optional, which write treats as success.
    if (unit == 0) {
        port_.wait(turnaround);
        return std::optional<Adu>{};
    }

    // Only a Device port has the timeout shrink as time passes. For any other kind, each read is
    // given the full response_timeout, so the wait for the whole reply is not bounded by it.
    const bool real_time = port_.kind() == serial::PortKind::Device;
    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, Adu::kMaxLen> buffer{};
    std::size_t expected = expected_length(*checked);
    std::size_t received = 0;
    const std::uint8_t asked_fc = request.function_code();
    // Each read fills the buffer from `received` up to `expected`, and `expected` may change after
    // every read.
    while (received < expected) {
        const serial::Duration timeout =
            real_time ? remaining(response_timeout, std::chrono::steady_clock::now() - start) : response_timeout;
        const auto n = port_.read(std::span(buffer).subspan(received, expected - received), timeout);
        if (!n) return fail_port(unit, std::move(n.error()));
        // A read that returns zero bytes within its timeout ends the transaction as a Timeout,
        // recording how many bytes came.
        if (*n == 0) {
            ClientError err{Kind::Timeout, unit};
            err.received = received;
            return std::unexpected(std::move(err));
        }
        received += *n;
        // The length narrows as soon as the header arrives. A function byte with its high bit set
        // means a 5-byte exception reply; otherwise a read reply's byte count fixes the length at
        // 5 + count, capped at 251 so it stays within the 256-byte buffer. Asking for 10 registers
        // expects 25 bytes, and a byte count of 4 cuts that to 9. Bytes already read past a
        // shortened length are not parsed.
        if (received >= 2 && (buffer[1] & function::kExceptionBit))
            expected = kExceptionReplyLen;
        else if (!checked->is_write() && received >= 3)
            expected = 5 + std::min<std::size_t>(buffer[2], kMaxByteCount);
    }

    // Only the expected bytes are parsed, so the CRC is checked over exactly that length.
    const std::expected<Adu, ModbusError> reply = Adu::parse(std::span(buffer).first(expected));
    if (!reply) return fail_modbus(Kind::Frame, unit, reply.error());
    if (reply->unit() != unit) {
        ClientError err{Kind::WrongUnit, unit};
        err.found = reply->unit();
        return std::unexpected(std::move(err));
    }
    // A parsed frame has at least one PDU byte, so the first one exists.
    const std::uint8_t fc = reply->pdu()[0];
    // The exception bit is masked so that an exception reply to the asked function passes here;
    // `found` keeps the whole byte.
    if ((fc & ~function::kExceptionBit) != asked_fc) {
        ClientError err{Kind::WrongFunction, unit, asked_fc};
        err.found = fc;
        return std::unexpected(std::move(err));
    }
    if (fc & function::kExceptionBit) {
        const std::optional<Exception> e = reply->exception();
        // An exception reply whose code is not in the table counts as a malformed frame.
        if (!e) return fail_modbus(Kind::Frame, unit, ModbusError::of(ModbusError::Kind::MalformedResponse));
        ClientError err{Kind::Exception, unit, asked_fc};
        err.exception = *e;
        return std::unexpected(std::move(err));
    }
    return std::optional<Adu>(*reply);
}

std::expected<std::vector<bool>, ClientError> Client::read_bits(std::uint8_t unit, const Pdu& request,
                                                                std::uint16_t quantity) {
    auto reply = transact(unit, request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The byte count must equal (quantity + 7) / 8; any other count is a Mismatch.
    const auto bits = response::coils((*reply)->pdu(), quantity);
    if (!bits) return fail(Kind::Mismatch, unit);
    return bits->to_vector();
}

std::expected<std::vector<std::uint16_t>, ClientError> Client::read_words(std::uint8_t unit, const Pdu& request,
                                                                          std::uint16_t quantity) {
    auto reply = transact(unit, request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A malformed byte count is a Frame error. A well-formed count with the wrong number of
    // registers is a Mismatch, as when 10 registers are asked and the byte count is 4.
    const auto words = response::registers((*reply)->pdu());
    if (!words) return fail_modbus(Kind::Frame, unit, words.error());
    if (words->size() != quantity) return fail(Kind::Mismatch, unit);
    return words->to_vector();
}

std::expected<void, ClientError> Client::write(std::uint8_t unit, const Pdu& request) {
    auto reply = transact(unit, request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!*reply) return {};  // a broadcast
    // Single writes echo the whole request; multiple writes its first five bytes.
    const auto got = (*reply)->pdu();
    // These are the function, the address, and the value or quantity; the reply PDU must be
    // exactly these five bytes.
    const auto want = request.as_bytes().first(5);
    if (!std::ranges::equal(got, want)) return fail(Kind::Mismatch, unit);
    return {};
}

std::expected<std::vector<bool>, ClientError> Client::read_coils(std::uint8_t unit, std::uint16_t start,
                                                                 std::uint16_t quantity) {
    return read_bits(unit, Pdu::read_coils(start, quantity), quantity);
}
std::expected<std::vector<bool>, ClientError> Client::read_discrete_inputs(std::uint8_t unit, std::uint16_t start,
                                                                           std::uint16_t quantity) {
    return read_bits(unit, Pdu::read_discrete_inputs(start, quantity), quantity);
}
std::expected<std::vector<std::uint16_t>, ClientError> Client::read_holding_registers(std::uint8_t unit,
                                                                                      std::uint16_t start,
                                                                                      std::uint16_t quantity) {
    return read_words(unit, Pdu::read_holding_registers(start, quantity), quantity);
}
std::expected<std::vector<std::uint16_t>, ClientError> Client::read_input_registers(std::uint8_t unit,
                                                                                    std::uint16_t start,
                                                                                    std::uint16_t quantity) {
    return read_words(unit, Pdu::read_input_registers(start, quantity), quantity);
}
std::expected<void, ClientError> Client::write_single_coil(std::uint8_t unit, std::uint16_t address, bool on) {
    return write(unit, Pdu::write_single_coil(address, on));
}
std::expected<void, ClientError> Client::write_single_register(std::uint8_t unit, std::uint16_t address,
                                                               std::uint16_t value) {
    return write(unit, Pdu::write_single_register(address, value));
}
std::expected<void, ClientError> Client::write_multiple_coils(std::uint8_t unit, std::uint16_t start,
                                                              const std::vector<bool>& values) {
    const auto request = Pdu::write_multiple_coils(start, values);
    // A builder's refusal, such as an empty or too long value list, is reported before any
    // traffic.
    if (!request) return fail_modbus(Kind::Request, unit, request.error());
    return write(unit, *request);
}
std::expected<void, ClientError> Client::write_multiple_registers(std::uint8_t unit, std::uint16_t start,
                                                                  std::span<const std::uint16_t> values) {
    const auto request = Pdu::write_multiple_registers(start, values);
    if (!request) return fail_modbus(Kind::Request, unit, request.error());
    return write(unit, *request);
}

}  // namespace trovik::modbus
