/*
 * Turns the command line into a run_request. The number of arguments alone picks the mode, and the
 * offset text is parsed only when there are exactly two. Offsets are scanned by hand into 64 bits
 * and capped, so a negative or oversized text can still be told from a valid offset when it is
 * compared with the file's length.
 */
#include "args.h"

#include "output_name.h"

namespace zvkpack::cli {
namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Saturates at 2^32, past every value a 32-bit offset can hold.
std::int64_t read_hex_digits(const char* p) {
    constexpr std::int64_t cap = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (int d; (d = hex_digit_value(*p)) >= 0; ++p)
        magnitude = magnitude >= cap ? cap : magnitude * 16 + d;
    // The loop can end on a step that passed the cap: FFFFFFFFF leaves 2^36 - 1, which becomes
    // 2^32 here.
    return magnitude > cap ? cap : magnitude;
}

} // namespace

run_mode mode_for_argument_count(int argc) {
    if (argc < 2) return run_mode::usage;
    return argc == 2 ? run_mode::pack : run_mode::unpack;
}

run_request parse_arguments(const std::vector<std::string>& args) {
    const int argc = static_cast<int>(args.size());
    run_request request;
    request.mode = mode_for_argument_count(argc);
    if (request.mode == run_mode::usage) return request;
    request.input_path = args[1];
    // argc counts the program name, so 3 means two arguments. Unreadable text leaves start_offset
    // empty, like no text at all.
    if (argc == 3) request.start_offset = read_c_hex_offset(args[2].c_str());
    return request;
}

std::optional<std::int64_t> read_c_hex_offset(const char* text) {
    const char* p = text;
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // "0x" is taken as a prefix even when no digit follows it; its 0 still
    // counts as the number read.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    else if (hex_digit_value(*p) < 0)
        return std::nullopt;
    // For "-0x10", p stands at "10" here: the magnitude is 16 and the result -16.
    const std::int64_t magnitude = read_hex_digits(p);
    return negative ? -magnitude : magnitude;
}

std::string output_name(std::uint32_t start_offset, run_mode mode) {
    return cli::default_output_name(start_offset, mode == run_mode::pack);
}

} // namespace zvkpack::cli
