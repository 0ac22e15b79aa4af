#include "run.h"

#include "args.h"
#include "chunked_coding.h"
#include "file_io.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace zvkpack::cli {
namespace {

using io::allocate_bytes;
using io::byte_buffer;
using io::read_status;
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
    case read_status::too_many_files:
        return run_status::cannot_open_input;
    case read_status::cannot_read:
    case read_status::not_measurable:
    case read_status::not_its_length:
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
    case write_status::not_a_regular_file:
    case write_status::too_many_files:
    case write_status::mount_point:
        return run_status::cannot_open_output;
    case write_status::cannot_write:
    case write_status::disk_error:
    case write_status::changed_meanwhile:
    case write_status::not_flushed:
        return run_status::cannot_write_output;
    }
    return run_status::cannot_write_output;
}

// The text is only known to have arrived once standard output took all of
// it; a report that was lost (a full disk, a closed descriptor or pipe) is a
// failure.
int finish(int exit_status) {
    const bool shown = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return shown ? exit_status : exit_failure;
}

int fail(run_status status) {
    std::fputs(message_for(status), stdout);
    return finish(exit_failure);
}

// The region to code: mapped where the system can, else read into memory.
struct input_bytes {
    io::mapped_bytes mapped;
    byte_buffer read;
    const std::uint8_t* data = nullptr;
    std::int32_t nbytes = 0;
};

run_status get_input(const io::input_file& in, std::int64_t offset, input_bytes& bytes) {
    if (in.nbytes() > std::numeric_limits<std::int32_t>::max()) return run_status::input_too_large;
    if (offset < 0 || offset > in.nbytes()) return run_status::offset_beyond_end;
    const auto nbytes = static_cast<std::size_t>(in.nbytes() - offset);
    bytes.mapped = in.map(offset, nbytes);
    if (bytes.mapped) {
        bytes.data = bytes.mapped.data();
    } else {
        bytes.read = allocate_bytes(nbytes);
        if (!bytes.read) return run_status::not_enough_memory;
        if (in.read_at(offset, bytes.read.get(), nbytes) != read_status::ok)
            return run_status::cannot_read_input;
        bytes.data = bytes.read.get();
    }
    // A file that grew, or that gives more than its length, is not read as if
    // it ended there.
    if (!in.still_ends_where_it_did()) return run_status::cannot_read_input;
    bytes.nbytes = static_cast<std::int32_t>(nbytes);
    return run_status::ok;
}

// The size check that a whole-file buffer made before: only an input this
// large can give more than a signed 32-bit size.
bool output_fits(run_mode mode, const input_bytes& in) {
    if (mode == run_mode::pack)
        return packed_size_always_fits(in.nbytes) || pack_measure(in.data, in.nbytes) >= 0;
    return unpacked_size_always_fits(in.nbytes) || unpack_measure(in.data, in.nbytes) >= 0;
}

int run_job(const run_request& request) {
    print_banner();
    if (request.mode == run_mode::usage) {
        print_usage();
        return finish(exit_ok);
    }

    input_bytes input;
    io::input_file in;
    if (const run_status s = status_of(in.open(request.input_path.c_str())); s != run_status::ok)
        return fail(s);
    if (const run_status s = get_input(in, request.start_offset.value_or(0), input);
        s != run_status::ok)
        return fail(s);
    if (!output_fits(request.mode, input)) return fail(run_status::input_too_large);
    const byte_buffer buffer = allocate_bytes(chunk_buffer_nbytes(request.mode == run_mode::pack));
    if (!buffer) return fail(run_status::not_enough_memory);

    const std::string name =
        output_name(static_cast<std::uint32_t>(request.start_offset.value_or(0)), request.mode);
    io::atomic_writer out;
    if (const run_status s = status_of(out.open(name.c_str())); s != run_status::ok) return fail(s);
    // The output is made and written a chunk at a time from one buffer, so
    // that memory does not grow with the file. A failed write shows at commit.
    const chunk_sink sink = [&out](const std::uint8_t* bytes, std::size_t nbytes) {
        return out.write(bytes, nbytes);
    };
    const std::int64_t out_nbytes =
        request.mode == run_mode::pack
            ? pack_in_chunks(input.data, input.nbytes, buffer.get(), sink)
            : unpack_in_chunks(input.data, input.nbytes, buffer.get(), sink);
    // A file cut short within its last page while it was mapped reads as
    // zeros there, and one that grew was not coded whole: either way the
    // output is not of the file as it now is.
    if (!in.unchanged_since_measured()) return fail(run_status::cannot_read_input);
    // Windows renames no output over an open input (packing
    // data_000000_enc.bin in place); a mapping outlives the descriptor.
    in = io::input_file();
    if (const run_status s = status_of(out.commit()); s != run_status::ok) return fail(s);

    std::printf("input:  %d bytes\n", input.nbytes);
    std::printf("output: %d bytes\n", static_cast<std::int32_t>(out_nbytes));
    return finish(exit_ok);
}

} // namespace

int run(const run_request& request) {
    // The job's own buffers are checked as they are allocated; this is the
    // last resort for anything else, so that the tool fails rather than
    // crashes, with its temporary output removed on the way out.
    try {
        return run_job(request);
    } catch (const std::bad_alloc&) {
        return fail(run_status::not_enough_memory);
    }
}

} // namespace zvkpack::cli
