// Finding the packed blocks of a dump in a buffer.
//
// Every 32-byte block packs on its own, to one fixed packed form (what the
// packer writes for it; see pack.h). Where a dump's blocks lie packed in a
// game file, the packed forms of consecutive dump blocks stand there one right
// after the other. These functions look for such runs.
//
// How matches are found, and what they can miss:
// - A match is a run of consecutive dump blocks (of one cut, below) whose
//   packed forms stand one right after the other in the game, made as long
//   as it goes: it cannot be made longer at either end (not before the start
//   of the game buffer, nor past its end).
// - Blocks with a very short packed form (under find_start_min_nbytes bytes:
//   32 zero bytes pack to 00 00 00 00) would match almost anywhere, so they
//   may be part of a match, at either end, but never start one: a match holds
//   at least one longer block, and is found where the first of those stands.
// - min_blocks in one sentence: a match is reported when it holds min_blocks
//   blocks or more, and one that holds only one block able to start a match
//   needs min_blocks blocks from that block on, so zero padding before one
//   lone block never makes a match.
// - The dump is cut into blocks from its first byte, or with
//   find_any_alignment from each of the 32 starting points 0..31.
// - Matches may overlap: the game bytes of one may be read as other dump
//   blocks by another. Where the packed forms of two runs begin at one game
//   offset, the two read the same bytes as the same data from there (a packed
//   block's length follows from its flag bytes), and they differ only in
//   which of the dump's equal blocks they name. Of two such runs where one
//   lies inside the other, only the longer one is reported (of two over the
//   same bytes, the one that begins earliest in the dump): a dump with
//   repeated blocks does not report every way of pairing them.
// - Packed data is found only where it is stored exactly as the packer writes
//   it. A stream from another packer that sets a flag bit for a zero byte, or
//   a dump block that the game changed after unpacking, breaks a run there.
// - A block whose packed form ends at the very end of the game buffer, in a
//   last group that needs one more byte to be unpacked whole (see unpack.h),
//   is not counted: every reported block unpacks from the game to the dump's
//   block.
//
// The caller provides all storage: a workspace of find_workspace_nbytes()
// bytes, and a callback that takes each match as it is found. Nothing here
// allocates, prints, touches files or keeps state between calls.
#ifndef ZVKPACK_FIND_H
#define ZVKPACK_FIND_H

#include <cstdint>

namespace zvkpack {

// Blocks whose packed form is shorter than this never start a match.
inline constexpr std::int32_t find_start_min_nbytes = 8;

// Flags for find_packed_blocks().
inline constexpr std::uint32_t find_any_alignment = 1u; // try dump offsets 0..31

struct find_match {
    std::int32_t game_offset; // where the packed form of the first block begins
    std::int32_t dump_offset; // where that block begins in the dump
    std::int32_t blocks;      // how many consecutive dump blocks match
    // Where the search found it: the packed form of its first block that may
    // start a match (game_offset or after it). A caller that searches a long
    // buffer in overlapping windows takes from each window the matches found
    // at its own offsets: every match lies within the packed length of all
    // of the dump's blocks of its found offset, either way.
    std::int32_t found_offset;
};

// Takes one match; returns false to stop the search.
using find_callback = bool (*)(void* context, const find_match& match);

// Bytes of workspace find_packed_blocks() needs for a dump of dump_nbytes
// bytes and these flags; -1 when that would exceed INT32_MAX. At least 1.
std::int32_t find_workspace_nbytes(std::int32_t dump_nbytes, std::uint32_t flags);

// Looks for runs of at least min_blocks consecutive blocks of
// dump[0 .. dump_nbytes-1] (min_blocks below 1 counts as 1), packed, in
// game[0 .. game_nbytes-1], and calls on_match(context, match) for each one in
// order of found_offset (of matches found at one offset, in no set order). A dump's trailing bytes
// that make no whole block (from its cutting point) are not searched for.
//
// workspace must hold workspace_nbytes >= find_workspace_nbytes(dump_nbytes,
// flags) bytes, any alignment; its content on entry does not matter.
//
// Returns the number of matches reported (the one on which on_match returned
// false included), or -1 without searching when the workspace is too small
// or an argument is invalid. Reads only the two buffers; writes only the
// workspace.
std::int32_t find_packed_blocks(const std::uint8_t* game, std::int32_t game_nbytes,
                                const std::uint8_t* dump, std::int32_t dump_nbytes,
                                std::int32_t min_blocks, std::uint32_t flags,
                                std::uint8_t* workspace, std::int32_t workspace_nbytes,
                                find_callback on_match, void* context);

// The same search in two steps, for a caller that searches many buffers for
// one dump (a long game in windows, in several threads): find_prepare() packs
// and indexes the dump once, into the workspace, and
// find_packed_blocks_prepared() searches one buffer with those tables,
// exactly as find_packed_blocks() with the same arguments would.
//
// find_prepare() writes the workspace (workspace_nbytes >=
// find_workspace_nbytes(dump_nbytes, flags) bytes); returns 0, or -1 without
// writing it when it is too small or an argument is invalid.
std::int32_t find_prepare(const std::uint8_t* dump, std::int32_t dump_nbytes,
                          std::int32_t min_blocks, std::uint32_t flags, std::uint8_t* workspace,
                          std::int32_t workspace_nbytes);

// The workspace, at the same address, must hold what find_prepare() wrote
// there for the same dump (same bytes), dump_nbytes, min_blocks and flags, and
// not have changed since. It is only read, so any number of searches, in any
// threads, may use it at once. Returns as find_packed_blocks() does.
std::int32_t find_packed_blocks_prepared(const std::uint8_t* game, std::int32_t game_nbytes,
                                         const std::uint8_t* dump, std::int32_t dump_nbytes,
                                         std::int32_t min_blocks, std::uint32_t flags,
                                         const std::uint8_t* workspace,
                                         std::int32_t workspace_nbytes, find_callback on_match,
                                         void* context);

} // namespace zvkpack

#endif
