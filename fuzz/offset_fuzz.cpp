// Reading an offset never overflows (the undefined-behaviour sanitizer would
// stop it), never wraps, and gives what "%x" gives wherever "%x" is defined:
// no sign, at most eight hex digits.
#include "args.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the text has no sign and at most eight digits after any 0x.
bool scanf_is_defined_for(const char* p) {
    while (is_c_space(*p)) ++p;
    if (*p == '+' || *p == '-') return false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    int digits = 0;
    while (is_hex(*p++)) ++digits;
    return digits <= 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // stops at a NUL, like argv
    const char* s = text.c_str();
    const std::optional<std::int64_t> value = zvkpack::cli::read_c_hex_offset(s);
    if (value) FUZZ_CHECK(*value >= -(std::int64_t{1} << 32) && *value <= (std::int64_t{1} << 32));
    if (scanf_is_defined_for(s)) {
        unsigned scanned = 0;
        const int n = std::sscanf(s, "%x", &scanned);
        FUZZ_CHECK((n == 1) == value.has_value());
        if (n == 1) FUZZ_CHECK(*value == static_cast<std::int64_t>(scanned));
    }
    return 0;
}
