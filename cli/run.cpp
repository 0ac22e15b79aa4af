#include "run.h"

#include "args.h"
#include "file_io.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <cstdio>
#include <cstring>

namespace zvkpack::cli {
namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = -1;

void print_banner() {
    std::fputs("-= Z.V.K. compressor v1.0 [Ulvarex] =-\n"
               "-----------------------------\n",
               stdout);
}

void print_usage() {
    std::fputs("Compression type: Non-zero-bytes + XOR\n"
               "Coding: Ulvarex\n"
               "Info: Compressor for Orvane Z.V.K. games\n\n"
               "Unpack: [filename] [hex_offset]\n"
               "Example: harbor_quest.bin 5935E\n"
               "Pack: [filename]\n"
               "Example: data_5935E_dec.bin\n\n"
               "-----------------------------\n\n",
               stdout);
}

const char* message_for(io_status status) {
    switch (status) {
    case io_status::ok:
        return "";
    case io_status::cannot_open_input:
        return "Cannot open input file!\n";
    case io_status::cannot_read_input:
        return "Cannot read input file!\n";
    case io_status::input_too_large:
        return "Input file is too large!\n";
    case io_status::offset_beyond_end:
        return "Offset is beyond the end of the input file!\n";
    case io_status::not_enough_memory:
        return "Not enough memory!\n";
    case io_status::cannot_open_output:
        return "Cannot open output file!\n";
    case io_status::cannot_write_output:
        return "Cannot write output file!\n";
    }
    return "";
}

int fail(io_status status) {
    std::fputs(message_for(status), stdout);
    return exit_failure;
}

struct coded_output {
    byte_buffer bytes;
    std::int32_t nbytes = 0;
};

// Measures, allocates exactly the measured size, then codes into it.
io_status code_region(run_mode mode, const input_region& region, coded_output& result) {
    const std::uint8_t* in = region.bytes.get();
    const std::int32_t nbytes = mode == run_mode::pack ? pack_measure(in, region.nbytes)
                                                       : unpack_measure(in, region.nbytes);
    if (nbytes < 0) return io_status::input_too_large;
    byte_buffer out = allocate_bytes(nbytes);
    if (!out) return io_status::not_enough_memory;
    if (mode == run_mode::pack) {
        std::memset(out.get(), fill_value, static_cast<std::size_t>(nbytes));
        pack_encode(in, region.nbytes, out.get());
    } else {
        unpack_decode(in, region.nbytes, out.get());
    }
    result.bytes = std::move(out);
    result.nbytes = nbytes;
    return io_status::ok;
}

} // namespace

int run(int argc, const char* const* argv) {
    print_banner();
    const run_mode mode = mode_for_argument_count(argc);
    if (mode == run_mode::usage) {
        print_usage();
        return exit_ok;
    }

    // Only an unpack run with exactly two arguments takes an offset.
    const std::optional<std::int64_t> start_offset =
        argc == 3 ? read_hex_offset(argv[2]) : std::nullopt;
    input_region region;
    if (const io_status s = load_input_region(argv[1], start_offset, region); s != io_status::ok)
        return fail(s);

    coded_output output;
    if (const io_status s = code_region(mode, region, output); s != io_status::ok) return fail(s);

    const std::string name = output_name(region.start_offset, mode);
    if (const io_status s = write_output_file(name.c_str(), output.bytes.get(), output.nbytes);
        s != io_status::ok)
        return fail(s);

    const std::int32_t in_nbytes = region.nbytes;
    const std::int32_t out_nbytes = output.nbytes;
    output.bytes.reset();
    region.bytes.reset();
    std::printf("input:  %d bytes\n", in_nbytes);
    std::printf("output: %d bytes\n", out_nbytes);
    return exit_ok;
}

} // namespace zvkpack::cli
