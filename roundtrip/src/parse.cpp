// Arguments as typed: offsets, counts and byte values, read strictly.
#include "failures.h"

namespace zvkpack::roundtrip {

using namespace detail;

// Takes letters in either case and gives 0 to 15. The -1 is what parse_offset and parse_byte test
// for to refuse a character.
int detail::hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// The characters of text from i on that make up one UTF-8 character (the
// byte alone when it starts none), so that a message quotes it whole.
std::string character_at(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xE2 gives 3, while a plain or a stray continuation byte
    // gives 1.
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t end = i + 1;
    // Stops early at the end of the text or at a byte that continues nothing, so a cut-off
    // sequence yields just the bytes that are there.
    while (end < text.size() && end < i + n &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return text.substr(i, end - i);
}

failure about_text(failure f, const std::string& argument, const std::string& text) {
    f.argument = argument;
    f.text = text;
    return f;
}

// The length of a "0x", "0X" or "$" prefix.
std::size_t hex_prefix(const std::string& text) {
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) return 2;
    if (text.compare(0, 1, "$") == 0) return 1;
    return 0;
}

} // namespace

outcome<std::int64_t> parse_offset(const std::string& text) {
    std::size_t i = hex_prefix(text);
    // Catches both empty text and a bare prefix such as "0x".
    if (i == text.size()) return about_text(job(problem::offset_without_digits), "", text);
    std::uint64_t v = 0;
    // Only noted, not returned at once, so that a bad character further on is reported ahead of
    // the size.
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) {
            failure f = about_text(job(problem::offset_not_hex), "", text);
            f.culprit = character_at(text, i);
            return f;
        }
        // Tested before the shift, because bits pushed out of the 64 would go unnoticed. For
        // "8000000000000000", v is 0x0800000000000000 before the last digit, above the limit of
        // 0x07FFFFFFFFFFFFFF.
        if (v > (static_cast<std::uint64_t>(int64_max) >> 4)) overflow = true;
        v = (v << 4) | static_cast<std::uint64_t>(d);
        if (v > static_cast<std::uint64_t>(int64_max)) overflow = true;
    }
    if (overflow) return about_text(job(problem::offset_too_large), "", text);
    return static_cast<std::int64_t>(v);
}

outcome<std::int64_t> parse_count(const std::string& argument, const std::string& text,
                                  std::int64_t minimum) {
    // Signs, spaces and hex prefixes are refused too. Empty text needs its own test, as the search
    // finds no wrong character in it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return about_text(job(problem::count_not_decimal), argument, text);
    std::uint64_t v = 0;
    for (const char c : text) {
        // Keeps the multiplication from wrapping. The last digit can still pass the limit:
        // 9223372036854775808 gets through here and is stopped by the test after the addition.
        if (v > static_cast<std::uint64_t>(int64_max) / 10)
            return about_text(job(problem::count_too_large), argument, text);
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > static_cast<std::uint64_t>(int64_max))
            return about_text(job(problem::count_too_large), argument, text);
    }
    const auto n = static_cast<std::int64_t>(v);
    if (n < minimum) {
        failure f = about_text(job(problem::count_below_minimum), argument, text);
        // Carries the smallest count allowed; the one typed is already in text.
        f.count = minimum;
        return f;
    }
    return n;
}

outcome<std::uint8_t> parse_byte(const std::string& argument, const std::string& text) {
    const failure bad = about_text(job(problem::not_a_byte), argument, text);
    std::size_t i = hex_prefix(text);
    // A prefix picks the base: "10" is 10, but "0x10" and "$10" are 16.
    const int base = i == 0 ? 10 : 16;
    if (i == text.size()) return bad;
    unsigned v = 0;
    for (; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        // hex_digit also accepts letters, so the base test is what refuses "1f" without a prefix.
        if (d < 0 || d >= base) return bad;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Testing after each digit keeps v at 4095 or less before the test, so no length of text
        // can wrap it.
        if (v > 255) return bad;
    }
    return static_cast<std::uint8_t>(v);
}

} // namespace zvkpack::roundtrip
