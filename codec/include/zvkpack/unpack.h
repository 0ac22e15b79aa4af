// Unpacker: the packed stream back to unpacked bytes.
//
// The stream carries no length, so the unpacker decodes all the input it is
// given: every byte after a complete packed block starts another block. Each
// block takes at least one input byte and always yields 32 output bytes. When
// the input runs out inside a block, the positions not yet reached keep the
// bytes of the previous block's output (zero for the first block), and the
// word chain still runs over all 32 bytes. A group is reached position by
// position: its trailing zero positions are filled in only when at least one
// more input byte follows the group.
//
// No function here allocates, prints, touches files, keeps state between
// calls or changes its input. Every byte sequence is valid input.
#ifndef ZVKPACK_UNPACK_H
#define ZVKPACK_UNPACK_H

#include <cstdint>

namespace zvkpack {

// Returns the exact number of bytes unpack_decode() writes for the same input:
// 32 for every block the input starts, so a multiple of 32, between
// 32 * ceil(in_nbytes / 36) and 32 * ceil(in_nbytes / 4). Returns 0 for
// in_nbytes <= 0, and -1 when the size would exceed INT32_MAX (possible only
// for in_nbytes above 268,435,452). Reads in[0 .. in_nbytes-1] and nothing
// else; writes nothing.
std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes);

// Unpacks in[0 .. in_nbytes-1] into out, which must hold at least
// unpack_measure(in, in_nbytes) bytes (that value must not be -1).
// Writes every byte of out[0 .. n-1] for n = unpack_measure(in, in_nbytes),
// whatever out held before; never writes at or beyond out[n]; never reads out.
// For in_nbytes <= 0 it reads and writes nothing.
void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

// Both passes in one walk. unpack_measure() and unpack_decode() each walk the
// whole input to find where its blocks start, and a block's start is known
// only from every block before it. A caller that runs both passes on the same
// input can instead keep what the measuring pass found in a plan, which it
// provides the storage for, so that the decoding pass needs no walk of its
// own. The plan is a few hundred bytes: a local variable will do.

// Most stretches of the input a plan records.
inline constexpr std::int32_t unpack_plan_max_lanes = 8;

// A block of the stream: where its packed bytes start and its number.
struct unpack_block_start {
    std::int32_t in_pos;
    std::int32_t block;
};

// What the measuring pass found out about an input: blocks from which
// stretches of it decode independently, and the first block that may need the
// end-of-input rules. Written by unpack_measure_planned() and read by
// unpack_decode_planned(); a caller only keeps it between the two, and may
// read `tail`.
struct unpack_plan {
    std::int32_t in_nbytes;
    std::int32_t out_nbytes;
    std::int32_t lane_count;
    unpack_block_start lanes[unpack_plan_max_lanes];
    // A block start of the stream. Every block before it starts more than 64
    // bytes before the end of the input, so it is whole and decodes to the
    // same bytes whatever follows the input: a longer stream can be decoded a
    // piece at a time, each piece starting at the tail of the one before. It
    // is {0, 0} for inputs of 64 bytes or less, and past block 0 for longer ones.
    unpack_block_start tail;
};

// unpack_measure(), which also fills *plan for unpack_decode_planned(). Returns
// what unpack_measure() returns for the same input; writes *plan and nothing
// else.
std::int32_t unpack_measure_planned(const std::uint8_t* in, std::int32_t in_nbytes,
                                    unpack_plan* plan);

// unpack_decode() with the plan that unpack_measure_planned() filled for the
// same in[0 .. in_nbytes-1], which must not have changed since, and whose
// result must not have been -1. Writes exactly the bytes unpack_decode()
// writes, into out[0 .. plan->out_nbytes-1]. Reads *plan and never writes it,
// so one plan serves any number of decodes of its input.
void unpack_decode_planned(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                           std::uint8_t* out);

// The most bytes any in_nbytes of input unpack to: a block for every 4 bytes
// and for the bytes left over.
constexpr std::int64_t unpack_max_out_nbytes(std::int32_t in_nbytes) {
    return in_nbytes <= 0 ? 0 : (std::int64_t{in_nbytes} + 3) / 4 * 32;
}

// Both passes in one call, for a caller with room for the largest result:
// out must hold unpack_max_out_nbytes(in_nbytes) bytes. Returns what
// unpack_measure_planned() returns; writes into out what
// unpack_decode_planned() writes, nothing past it and nothing at all when the
// result is -1; fills *plan for unpack_decode_planned(), with the tail that
// unpack_measure_planned() gives. Never reads out. An input small enough for
// the caches whose blocks nearly all take 36 bytes is decoded as it is
// walked, without the measuring walk; other inputs take both passes.
std::int32_t unpack_measure_decode(const std::uint8_t* in, std::int32_t in_nbytes,
                                   unpack_plan* plan, std::uint8_t* out);

// Returns how many input bytes the first `blocks` blocks of the stream take,
// walking the input exactly as unpack_measure() does. Stops early, returning
// in_nbytes, when the input runs out first (the last block counted may then be
// cut short). Returns 0 when blocks <= 0 or in_nbytes <= 0.
//
// With it a caller that knows how many 32-byte blocks to expect finds where the
// packed data of those blocks ends. Reads only in[0 .. result-1].
std::int32_t unpack_extent(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t blocks);

// A block is whole when the walk reaches all 32 of its positions, so that it
// unpacks from its own packed bytes alone. Every block but the input's last is
// whole; the last is whole only when its final position is a 1 bit whose data
// byte is the input's last byte (flag bit 0 of group 3 set). A packed block
// whose last group ends in zero positions needs one more input byte after it.

// Returns how many of the first max_blocks blocks of the stream are whole: a
// number from 0 to max_blocks, less than max_blocks only when the input ends
// before the max_blocks-th block is whole. Returns 0 when max_blocks <= 0 or
// in_nbytes <= 0. Reads in[0 .. in_nbytes-1] at most, and no further than the
// byte after the max_blocks-th block.
std::int32_t unpack_whole_blocks(const std::uint8_t* in, std::int32_t in_nbytes,
                                 std::int32_t max_blocks);

// Largest block count unpack_decode_blocks() takes: 32 bytes a block must fit
// an int32 byte count.
inline constexpr std::int32_t unpack_max_blocks = INT32_MAX / 32;

// Decodes exactly the first `blocks` blocks of the stream into
// out[0 .. 32*blocks-1]: the same bytes unpack_decode() gives for the whole
// input, cut after `blocks` blocks. Unlike unpack_decode() on an input cut at
// unpack_extent(in, in_nbytes, blocks), the last of them is complete: the byte
// after it, when there is one, lets its last group's zero positions be filled.
//
// Returns `blocks` when the input holds that many whole blocks. Otherwise
// writes nothing and returns the number of whole blocks it holds (less than
// `blocks`). Returns -1, writing nothing, when blocks < 0 or blocks >
// unpack_max_blocks; 0 for blocks == 0. out must hold 32*blocks bytes; it is
// never read. Reads no further than the byte after the last block decoded.
std::int32_t unpack_decode_blocks(const std::uint8_t* in, std::int32_t in_nbytes,
                                  std::int32_t blocks, std::uint8_t* out);

// The name of the implementation the functions above use in this process
// ("portable", "ssse3" or, in WebAssembly, "simd128"), chosen once for this
// CPU, as a report or a check of a build may want to show it.
const char* unpack_variant_name();

} // namespace zvkpack

#endif
