// Argument handling: what a command line asks for, and how an offset reads.
#ifndef ZVKPACK_CLI_ARGS_H
#define ZVKPACK_CLI_ARGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::cli {

enum class run_mode { usage, pack, unpack };

// What one run is asked to do.
struct run_request {
    run_mode mode = run_mode::usage;
    std::string input_path;                   // empty for the usage text
    std::optional<std::int64_t> start_offset; // as read; nothing means offset 0
};

// The one place that reads argument positions. args holds the program name
// first, then the arguments: none shows the usage text, one packs from offset
// 0, two unpack from the second read as hexadecimal, three or more unpack
// from offset 0 without reading the second.
run_request parse_arguments(const std::vector<std::string>& args);

// No argument shows the usage text, one packs, two or more unpack (argc
// counts the program name).
run_mode mode_for_argument_count(int argc);

// Reads text the way the C "%x" conversion does, zvkpack's own grammar for
// its offset argument (zvk reads offsets strictly, with the round-trip
// library's parse_offset): leading white space, an
// optional sign, an optional 0x or 0X, then hexadecimal digits up to the first
// other character. Returns nothing when no digit can be read. Unlike "%x" it
// never wraps: a minus sign gives a negative value and the magnitude stops
// growing at 2^32, so every out-of-range text stays out of range.
std::optional<std::int64_t> read_c_hex_offset(const char* text);

// "data_%06X_%s.bin": the offset in at least six upper-case hexadecimal digits
// and "enc" (pack) or "dec" (unpack).
std::string output_name(std::uint32_t start_offset, run_mode mode);

} // namespace zvkpack::cli

#endif
