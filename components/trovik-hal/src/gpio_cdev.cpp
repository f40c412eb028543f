/*
 * Turns LineSpec lists into the kernel's v2 line request and owns the files that come out of it.
 * Chip::open opens the chip device. Chip::request builds the request with make_request, passes it
 * to the get-line ioctl and wraps the descriptor the kernel writes back in a Lines. Lines::get and
 * set then read or drive one line at a time through the values ioctls, using a one-bit mask. Chip
 * and Lines close their descriptor on destruction, and moving leaves the source at -1 so only one
 * owner closes it. Off Linux, opening and requesting fail with a fixed text, and get and set with
 * ENOSYS.
 */
#include "trovik/hal/gpio_cdev.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace trovik::hal::gpio_cdev {

Error Error::system(std::string_view device, int error_number) {
    // The reason is the platform's message for the error number, for example the text for ENOENT
    // when the device is missing.
    return {std::string(device), std::system_category().message(error_number)};
}

std::expected<LineRequest, std::string> make_request(std::span<const LineSpec> lines, std::string_view consumer) {
    if (lines.empty()) return std::unexpected(std::string("a request names at least one line"));
    if (lines.size() > kLinesMax)
        return std::unexpected("a request names at most " + std::to_string(kLinesMax) + " lines, not " +
                               std::to_string(lines.size()));
    // Value-initialization zeroes every field, which supplies the consumer's terminating NUL and
    // leaves the attributes and fd at zero.
    LineRequest request{};
    std::uint64_t outputs = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineSpec& line = lines[i];
        // Compares each line with every earlier one, at most 64·63/2 comparisons, and names the
        // first repeated offset.
        for (std::size_t j = 0; j < i; ++j)
            if (lines[j].offset == line.offset)
                return std::unexpected("line " + std::to_string(line.offset) + " is named twice");
        request.offsets[i] = line.offset;
        if (line.direction == Direction::Output) {
            // Bit i stands for the i-th requested line, not its offset. For lines {in 24, out 25
            // high, out 7 low}, outputs is 0b110 and high is 0b010.
            outputs |= std::uint64_t{1} << i;
            if (line.initial_high) high |= std::uint64_t{1} << i;
        }
    }
    request.num_lines = static_cast<std::uint32_t>(lines.size());
    // The kernel keeps the label NUL-terminated in 32 bytes.
    std::memcpy(request.consumer, consumer.data(), std::min(consumer.size(), kNameSize - 1));
    // Every line starts as an input; the flags attribute below overrides that for the lines in the
    // outputs mask.
    request.config.flags = kFlagInput;
    if (outputs != 0) {
        // Outputs get their first level in the same request, so a reset line
        // never glitches low between being claimed and being driven.
        LineConfigAttribute& direction = request.config.attrs[0];
        direction.attr.id = kAttrFlags;
        direction.attr.flags = kFlagOutput;
        direction.mask = outputs;
        LineConfigAttribute& levels = request.config.attrs[1];
        levels.attr.id = kAttrOutputValues;
        levels.attr.values = high;
        levels.mask = outputs;
        // With no outputs, num_attrs stays 0 and the attribute array goes unused.
        request.config.num_attrs = 2;
    }
    return request;
}

// The source is left at -1 so its destructor closes nothing.
Lines::Lines(Lines&& other) noexcept : fd_(std::exchange(other.fd_, -1)), count_(other.count_) {}

Lines& Lines::operator=(Lines&& other) noexcept {
    if (this != &other) {
        // The old descriptor moves into gone, whose destructor closes it at the end of this block.
        // The self check keeps a self-move from closing the descriptor being kept.
        Lines gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        count_ = other.count_;
    }
    return *this;
}

Chip::Chip(Chip&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Chip& Chip::operator=(Chip&& other) noexcept {
    if (this != &other) {
        Chip gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

#ifdef __linux__

Lines::~Lines() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, int> Lines::get(std::size_t index) const {
    // Adopted lines may claim more than one request carries; the kernel's
    // value mask has a bit for only the first 64.
    if (index >= count_ || index >= kLinesMax) return std::unexpected(EINVAL);
    // Only this line's mask bit is set, so the kernel reads this one line and its level comes back
    // at bit index.
    LineValues values{0, std::uint64_t{1} << index};
    if (::ioctl(fd_, kGetValues, &values) < 0) return std::unexpected(errno);
    return (values.bits >> index & 1) != 0;
}

std::expected<void, int> Lines::set(std::size_t index, bool high) const {
    if (index >= count_ || index >= kLinesMax) return std::unexpected(EINVAL);
    // The mask limits the write to this line; bits carries its new level.
    LineValues values{high ? std::uint64_t{1} << index : 0, std::uint64_t{1} << index};
    if (::ioctl(fd_, kSetValues, &values) < 0) return std::unexpected(errno);
    return {};
}

Chip::~Chip() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Chip, Error> Chip::open(std::string_view path) {
    std::string name(path);
    // A path with a NUL in it would open the shorter path before the NUL.
    if (name.find('\0') != std::string::npos) return std::unexpected(Error{name, "embedded null byte"});
    // O_CLOEXEC keeps the chip's descriptor out of programs started by exec.
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::system(name, errno));
    return Chip(fd, std::move(name));
}

std::expected<Lines, Error> Chip::request(std::span<const LineSpec> lines, std::string_view consumer) const {
    auto request = make_request(lines, consumer);
    // Errors found before the kernel is asked are also reported under the chip's path.
    if (!request) return std::unexpected(Error{path_, std::move(request.error())});
    if (::ioctl(fd_, kGetLine, &*request) < 0) return std::unexpected(Error::system(path_, errno));
    // The kernel writes the new descriptor into the request's fd. Lines takes ownership of it,
    // with one index per requested line.
    return Lines::adopt(request->fd, lines.size());
}

#else

Lines::~Lines() = default;
// Off Linux, reads and writes report ENOSYS without touching any file.
std::expected<bool, int> Lines::get(std::size_t) const { return std::unexpected(ENOSYS); }
std::expected<void, int> Lines::set(std::size_t, bool) const { return std::unexpected(ENOSYS); }
Chip::~Chip() = default;

std::expected<Chip, Error> Chip::open(std::string_view path) {
    return std::unexpected(Error{std::string(path), "the GPIO character device exists only on Linux"});
}

std::expected<Lines, Error> Chip::request(std::span<const LineSpec>, std::string_view) const {
    return std::unexpected(Error{path_, "the GPIO character device exists only on Linux"});
}

#endif

}  // namespace trovik::hal::gpio_cdev
