// File input and output of the front end: one read of the input region, and
// an output file that appears whole or not at all.
#ifndef ZVKPACK_CLI_FILE_IO_H
#define ZVKPACK_CLI_FILE_IO_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace zvkpack::cli {

enum class io_status {
    ok,
    cannot_open_input,
    cannot_read_input,
    input_too_large,
    offset_beyond_end,
    not_enough_memory,
    cannot_open_output,
    cannot_write_output,
};

struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<std::uint8_t[], free_deleter>;

// Allocates nbytes (at least one byte, so an empty buffer is still a buffer).
byte_buffer allocate_bytes(std::int32_t nbytes);

struct input_region {
    byte_buffer bytes;
    std::int32_t nbytes = 0;
    std::uint32_t start_offset = 0;
};

// Reads the file at path from start_offset (nothing: 0) to its end. The
// offset is checked against the file length; the file is closed on return.
io_status load_input_region(const char* path, std::optional<std::int64_t> start_offset,
                            input_region& region);

// Writes bytes[0 .. nbytes-1] to name in the current directory through a
// temporary file that is renamed over name only once it is complete, so an
// existing file of that name is either replaced whole or left as it was.
io_status write_output_file(const char* name, const std::uint8_t* bytes, std::int32_t nbytes);

} // namespace zvkpack::cli

#endif
