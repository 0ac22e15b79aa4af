#include "run.h"

#include "args.h"
#include "file_io.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace zvkpack::cli {
namespace {

using io::allocate_bytes;
using io::byte_buffer;
using io::file_region;
using io::read_file_region;
using io::read_request;
using io::read_status;
using io::write_file_atomically;
using io::write_status;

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

// How a run ended: a failure of the file access or of the codec's size check.
enum class run_status {
    ok,
    cannot_open_input,
    cannot_read_input,
    input_too_large, // the file, or the output it would give, is past a 32-bit size
    offset_beyond_end,
    not_enough_memory,
    cannot_open_output,
    cannot_write_output,
};

const char* message_for(run_status status) {
    switch (status) {
    case run_status::ok:
        return "";
    case run_status::cannot_open_input:
        return "Cannot open input file!\n";
    case run_status::cannot_read_input:
        return "Cannot read input file!\n";
    case run_status::input_too_large:
        return "Input file is too large!\n";
    case run_status::offset_beyond_end:
        return "Offset is beyond the end of the input file!\n";
    case run_status::not_enough_memory:
        return "Not enough memory!\n";
    case run_status::cannot_open_output:
        return "Cannot open output file!\n";
    case run_status::cannot_write_output:
        return "Cannot write output file!\n";
    }
    return "";
}

run_status status_of(read_status status) {
    switch (status) {
    case read_status::ok:
        return run_status::ok;
    case read_status::cannot_open:
        return run_status::cannot_open_input;
    case read_status::cannot_read:
        return run_status::cannot_read_input;
    case read_status::too_large:
        return run_status::input_too_large;
    case read_status::offset_beyond_end:
        return run_status::offset_beyond_end;
    case read_status::not_enough_memory:
        return run_status::not_enough_memory;
    }
    return run_status::cannot_read_input;
}

run_status status_of(write_status status) {
    switch (status) {
    case write_status::ok:
        return run_status::ok;
    case write_status::cannot_open:
        return run_status::cannot_open_output;
    case write_status::cannot_write:
        return run_status::cannot_write_output;
    }
    return run_status::cannot_write_output;
}

// The text is only known to have arrived once standard output took all of
// it; a report that was lost (a full disk, a closed descriptor) is a failure.
int finish(int exit_status) {
    const bool shown = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return shown ? exit_status : exit_failure;
}

int fail(run_status status) {
    std::fputs(message_for(status), stdout);
    return finish(exit_failure);
}

struct coded_output {
    byte_buffer bytes;
    std::int32_t nbytes = 0;
};

// Measures the output, allocates exactly that size, then packs or unpacks the
// region into it.
run_status pack_or_unpack(run_mode mode, const file_region& region, coded_output& result) {
    const std::uint8_t* in = region.bytes.get();
    const auto in_nbytes = static_cast<std::int32_t>(region.nbytes);
    const std::int32_t nbytes =
        mode == run_mode::pack ? pack_measure(in, in_nbytes) : unpack_measure(in, in_nbytes);
    if (nbytes < 0) return run_status::input_too_large;
    byte_buffer out = allocate_bytes(static_cast<std::size_t>(nbytes));
    if (!out) return run_status::not_enough_memory;
    if (mode == run_mode::pack) {
        std::memset(out.get(), fill_value, static_cast<std::size_t>(nbytes));
        pack_encode(in, in_nbytes, out.get());
    } else {
        unpack_decode(in, in_nbytes, out.get());
    }
    result.bytes = std::move(out);
    result.nbytes = nbytes;
    return run_status::ok;
}

} // namespace

int run(const run_request& request) {
    print_banner();
    if (request.mode == run_mode::usage) {
        print_usage();
        return finish(exit_ok);
    }

    read_request read;
    read.start_offset = request.start_offset.value_or(0);
    read.max_file_nbytes = std::numeric_limits<std::int32_t>::max();
    file_region region;
    if (const run_status s = status_of(read_file_region(request.input_path.c_str(), read, region));
        s != run_status::ok)
        return fail(s);

    coded_output output;
    if (const run_status s = pack_or_unpack(request.mode, region, output); s != run_status::ok)
        return fail(s);

    const std::string name =
        output_name(static_cast<std::uint32_t>(region.start_offset), request.mode);
    const write_status written = write_file_atomically(name.c_str(), output.bytes.get(),
                                                       static_cast<std::size_t>(output.nbytes));
    if (const run_status s = status_of(written); s != run_status::ok) return fail(s);

    const auto in_nbytes = static_cast<std::int32_t>(region.nbytes);
    const std::int32_t out_nbytes = output.nbytes;
    output.bytes.reset();
    region.bytes.reset();
    std::printf("input:  %d bytes\n", in_nbytes);
    std::printf("output: %d bytes\n", out_nbytes);
    return finish(exit_ok);
}

} // namespace zvkpack::cli
