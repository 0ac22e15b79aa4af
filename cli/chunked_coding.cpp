#include "chunked_coding.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <limits>

namespace zvkpack::cli {
namespace {

constexpr std::int32_t chunk_nbytes = chunk_blocks * block_nbytes;

} // namespace

std::size_t chunk_buffer_nbytes(bool pack) {
    if (pack) return static_cast<std::size_t>(chunk_blocks) * packed_block_max_nbytes + 1;
    // The last piece is unpacked together with the chunk before it.
    return static_cast<std::size_t>(2 * chunk_nbytes);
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
    std::int64_t made = 0;
    std::int32_t at = 0;
    std::int32_t previous_chunk = -1; // where the last whole chunk began
    for (;;) {
        const std::int32_t left = in_nbytes - at;
        const std::int32_t chunk_packed = unpack_extent(in + at, left, chunk_blocks);
        if (chunk_packed >= left) break;
        // A byte follows the chunk's last block, so every one of them is whole
        // when that byte is decoded with them (it starts one more block, which
        // is dropped).
        unpack_decode(in + at, chunk_packed + 1, buffer);
        if (!sink(buffer, static_cast<std::size_t>(chunk_nbytes))) return -1;
        made += chunk_nbytes;
        previous_chunk = at;
        at += chunk_packed;
    }
    // What is left may be one block cut short, whose unreached positions keep
    // the block before it: it is unpacked after the chunk before it, whose
    // output is then dropped.
    const std::int32_t from = previous_chunk >= 0 ? previous_chunk : at;
    const std::int32_t drop = previous_chunk >= 0 ? chunk_nbytes : 0;
    const std::int32_t n = unpack_measure(in + from, in_nbytes - from);
    unpack_decode(in + from, in_nbytes - from, buffer);
    if (!sink(buffer + drop, static_cast<std::size_t>(n - drop))) return -1;
    return made + n - drop;
}

std::int64_t unpack_blocks_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int32_t blocks, std::int64_t out_nbytes,
                                     std::uint8_t* buffer, const chunk_sink& sink) {
    std::int64_t left_out = out_nbytes;
    std::int32_t at = 0;
    while (left_out > 0 && blocks > 0) {
        const std::int32_t k = std::min(chunk_blocks, blocks);
        if (unpack_decode_blocks(in + at, in_nbytes - at, k, buffer) != k) return -1;
        const auto n = std::min<std::int64_t>(left_out, std::int64_t{k} * block_nbytes);
        if (!sink(buffer, static_cast<std::size_t>(n))) return -1;
        left_out -= n;
        blocks -= k;
        if (blocks > 0) at += unpack_extent(in + at, in_nbytes - at, k);
    }
    return out_nbytes;
}

} // namespace zvkpack::cli
