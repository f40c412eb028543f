/*
 * Converts between numbers and text. append_float writes a double or a float through a FloatLayout
 * that chooses plain or exponent notation. parse_number reads a decimal or word form after
 * trimming white space. parse_unsigned reads digits in a given base up to a caller's ceiling.
 * Formatting starts from std::to_chars's shortest scientific form and rearranges its digits and
 * exponent, so float and double each print at their own precision. Parsing checks the text's shape
 * first and only then hands it to strtod.
 */
#include "trovik/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "trovik/core/text.hpp"

namespace trovik::core::number_text {
namespace {

template <class F>
void append_any(std::string& out, F value, const FloatLayout& layout) {
    // NaN takes no sign, whatever its sign bit holds.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    // signbit is tested before the infinity and zero cases, so negative infinity prints as "-inf"
    // and -0.0 prints as "-0" or "-0.0".
    if (std::signbit(value)) out += '-';
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    value = std::fabs(value);
    if (value == 0) {
        out += layout.whole_point_zero ? "0.0" : "0";
        return;
    }

    // std::to_chars gives the shortest digits that read back to the same value
    // of type F (the nearest such when several qualify), as d[.ddd]e±xx.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // the buffer holds any float's scientific form
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const auto e_at = scientific.find('e');
    std::string digits;
    digits.reserve(e_at);
    for (const char c : scientific.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    const auto exponent_text = scientific.substr(e_at + 1);
    // from_chars does not accept a leading '+', so the pointer steps past one; a '-' is read as
    // part of the number.
    std::from_chars(exponent_text.data() + (exponent_text[0] == '+'), exponent_text.data() + exponent_text.size(),
                    exponent);

    const int count = static_cast<int>(digits.size());
    // Worked cases, with digits and exponent taken from to_chars: 1.5e+03 gives "15" and 3, the
    // second branch, "1500" (or "1500.0" with whole_point_zero). 1.25e+01 gives "125" and 1, the
    // third branch, "12.5". 1.25e-03 gives "125" and -3, the last branch: "0.", two zeros, then
    // "125". Outside the layout's exponent bounds, the first branch writes d.ddd, 'e' and the
    // exponent's magnitude, with '+' only when exponent_plus is set.
    if (exponent < layout.plain_min_exponent || exponent > layout.plain_max_exponent) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        if (exponent < 0)
            out += '-';
        else if (layout.exponent_plus)
            out += '+';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    } else if (exponent >= count - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
        if (layout.whole_point_zero) out += ".0";
    } else if (exponent >= 0) {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

}  // namespace

namespace {

bool is_float_text(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view rest = s.substr(i);
    auto iequals = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if ((a[k] | 0x20) != b[k]) return false;
        return true;
    };
    // Word forms are matched without regard to ASCII case: OR-ing 0x20 lowers a letter, and the
    // literals are already lower case.
    if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
    auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    std::size_t whole = 0, frac = 0;
    while (digit(i))
        ++i, ++whole;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (digit(i))
            ++i, ++frac;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while "."
    // alone or a bare sign do not.
    if (whole + frac == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (digit(i))
            ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over fails the check, such as trailing text, a hex prefix or a longer word.
    // This narrows what strtod alone would accept.
    return i == s.size();
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    std::string_view trimmed = text::trim_white_space(text);
    if (!is_float_text(trimmed)) return std::nullopt;
    // strtod rounds correctly and reads the words too; it needs a terminator.
    std::string copy(trimmed);
    return std::strtod(copy.c_str(), nullptr);
}

// Reads digits only, with an optional leading '+': no white space, no minus sign, no prefix. A
// character that is not a hex digit leaves digit at 16, so it fails for any base up to 16.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base, std::uint64_t max) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 16;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A') + 10;
        if (digit >= base) return std::nullopt;
        // value * base + digit <= max, asked without overflowing.
        if (digit > max || value > (max - digit) / base) return std::nullopt;
        // Worked case, base 10 and max 255. For "256", value is 25 when '6' arrives and (255 - 6)
        // / 10 is 24, so the parse fails. For "255", (255 - 5) / 10 is 25 and 25 is not above it,
        // giving 255.
        value = value * base + digit;
    }
    return value;
}

void append_float(std::string& out, double value, const FloatLayout& layout) { append_any(out, value, layout); }
// The float overload keeps the value as float, so to_chars finds the shortest digits at float
// precision: 0.1f prints as 0.1 rather than the longer digits of its widening to double.
void append_float(std::string& out, float value, const FloatLayout& layout) { append_any(out, value, layout); }

}  // namespace trovik::core::number_text
