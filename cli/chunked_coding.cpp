#include "chunked_coding.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <limits>

namespace zvkpack::cli {
namespace {

constexpr std::int32_t chunk_nbytes = chunk_blocks * block_nbytes;

// Packed bytes unpacked at a time. A block takes at least 4 of them, so a
// window's blocks unpack to at most 8 times its size: a chunk.
constexpr std::int32_t window_nbytes = chunk_nbytes / 8;
// The last window may be longer by this much, so that it never starts within
// a block's reach of the end: its first block then lies whole inside it (a
// block takes at most 36 bytes) and unpacks from its own bytes, as the
// stream's does.
constexpr std::int32_t last_window_extra_nbytes = 64;

// Unpacks the stream window by window, each window walked once (the plan
// of its measuring walk serves its decoding, or a window that hardly packs
// is decoded as it is walked: the buffer has room for the largest result of
// any window), and gives the sink the first
// out_nbytes bytes of what unpack_decode() gives for the whole, or all of them.
// The blocks of a window before its plan's tail are whole and need none of
// the end-of-input rules, so they are the stream's own; the next window starts
// at that tail, a block start of the stream. Only the last window is unpacked
// to its end. Gives the bytes handed over, or -1 when the sink stopped.
std::int64_t unpack_in_windows(const std::uint8_t* in, std::int32_t in_nbytes,
                               std::int64_t out_nbytes, std::uint8_t* buffer,
                               const chunk_sink& sink) {
    std::int64_t made = 0;
    std::int32_t at = 0;
    for (;;) {
        const std::int32_t left = in_nbytes - at;
        const bool last = left <= window_nbytes + last_window_extra_nbytes;
        const std::int32_t n = last ? left : window_nbytes;
        unpack_plan plan;
        const std::int32_t unpacked = unpack_measure_decode(in + at, n, &plan, buffer);
        const std::int64_t ready = last ? unpacked : std::int64_t{plan.tail.block} * block_nbytes;
        const std::int64_t give = std::min(ready, out_nbytes - made);
        if (give > 0 && !sink(buffer, static_cast<std::size_t>(give))) return -1;
        made += give;
        if (last || made == out_nbytes) return made;
        at += plan.tail.in_pos;
    }
}

} // namespace

std::size_t chunk_buffer_nbytes(bool pack) {
    if (pack) return static_cast<std::size_t>(chunk_blocks) * packed_block_max_nbytes + 1;
    // Room for the largest result of the longest window, the last.
    return static_cast<std::size_t>(
        unpack_max_out_nbytes(window_nbytes + last_window_extra_nbytes));
}

bool packed_size_always_fits(std::int64_t in_nbytes) {
    const std::int64_t bound =
        (in_nbytes + block_nbytes - 1) / block_nbytes * packed_block_max_nbytes + 1;
    return bound <= std::numeric_limits<std::int32_t>::max();
}

bool unpacked_size_always_fits(std::int64_t in_nbytes) {
    // Every block takes at least four packed bytes.
    return (in_nbytes + 3) / 4 * block_nbytes <= std::numeric_limits<std::int32_t>::max();
}

std::int64_t pack_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* buffer,
                            const chunk_sink& sink) {
    std::int64_t made = 0;
    std::int32_t at = 0;
    do {
        const std::int32_t n = std::min(chunk_nbytes, in_nbytes - at);
        const std::int32_t packed = pack_measure(in + at, n);
        pack_encode(in + at, n, buffer);
        // The trailing byte belongs to the whole stream: written once, at its end.
        if (!sink(buffer, static_cast<std::size_t>(packed - 1))) return -1;
        made += packed - 1;
        at += n;
    } while (at < in_nbytes);
    const std::uint8_t trailing = fill_value;
    return sink(&trailing, 1) ? made + 1 : -1;
}

std::int64_t unpack_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* buffer,
                              const chunk_sink& sink) {
    return unpack_in_windows(in, in_nbytes, INT64_MAX, buffer, sink);
}

std::int64_t unpack_blocks_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int32_t blocks, std::int64_t out_nbytes,
                                     std::uint8_t* buffer, const chunk_sink& sink) {
    // The input holds the blocks whole: only a stopped sink gives less.
    if (out_nbytes > std::int64_t{blocks} * block_nbytes) return -1;
    return unpack_in_windows(in, in_nbytes, out_nbytes, buffer, sink) == out_nbytes ? out_nbytes
                                                                                    : -1;
}

} // namespace zvkpack::cli
