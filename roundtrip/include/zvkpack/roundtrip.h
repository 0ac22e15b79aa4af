// The round trip into a game file, in memory: unpacking an exact amount at an
// offset, packing, measuring packed data, planning and checking an insert, and
// finding a dump's packed blocks. zvk is these functions plus files and
// arguments; other front ends (the Python module) bind the same functions, so
// every message below is the text every front end shows.
//
// Every function either gives its result or fails with one `failure`: a
// one-line message in English, without a trailing full stop, that says what
// is wrong and, where there is something to do, ends with it. Nothing here
// prints, opens files or keeps state; buffers are std::vector.
//
// Offsets are file offsets, 64-bit. In messages they are written in
// upper-case hexadecimal after "0x" (0x5935E); counts and sizes in decimal.
// Below, <off> stands for such an offset, <n>, <k> ... for decimal numbers and
// <hex> for a byte value written 0x00 .. 0xFF. "<k> whole blocks" and
// "<k> blocks" read "1 whole block" and "1 block" for k = 1.
#ifndef ZVKPACK_ROUNDTRIP_H
#define ZVKPACK_ROUNDTRIP_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zvkpack::roundtrip {

enum class failure_kind {
    // The job cannot be done with these inputs (zvk: exit status 1; Python:
    // ValueError).
    job,
    // A size beyond the format's 32-bit limits (zvk: exit status 1; Python:
    // OverflowError). Every such failure is of this kind, never `job`.
    too_large,
    // A self-check failed: a fault in this program, not in the inputs (zvk:
    // exit status 1). Only insert's check by unpacking gives it.
    internal,
};

struct failure {
    failure_kind kind = failure_kind::job;
    std::string message;
};

// A result or a failure.
template <typename T> class outcome {
  public:
    outcome(T value) : v_(std::move(value)) {}
    outcome(failure f) : v_(std::move(f)) {}
    bool ok() const { return v_.index() == 0; }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const failure& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, failure> v_;
};

// Bytes of a file from `offset` on. They may stop before the end of the file,
// but then they must hold at least what the function called needs (the
// *_region_nbytes functions say how much). A front end with the whole file in
// memory passes all of it from the offset on.
struct region_view {
    const std::uint8_t* bytes = nullptr;
    std::int64_t nbytes = 0;      // bytes here, from `offset` on
    std::int64_t offset = 0;      // where they start in the file
    std::int64_t file_nbytes = 0; // length of the whole file
};

// Every function taking a region_view first checks the offset:
//   offset < 0 or offset > file_nbytes (job):
//     "offset <off> is beyond the end of the file (<file_nbytes> bytes)"
// check_offset() gives that failure on its own, for a front end that knows
// the file's length before it reads anything.
std::optional<failure> check_offset(std::int64_t offset, std::int64_t file_nbytes);

// ---- offsets and counts as typed ------------------------------------------

// Reads an offset strictly: hexadecimal digits of either case, with an
// optional prefix "0x", "0X" or "$" and nothing else, no sign, no blanks.
// Failures (job; zvk treats them as usage errors, exit status 2):
//   empty, or a prefix alone:
//     "offset '<text>' has no hex digits; write it like 5935E, 0x5935E or $5935E"
//   any other character:
//     "offset '<text>' is not a hex number ('<c>' is not a hex digit); write it
//      like 5935E, 0x5935E or $5935E"   (one line)
//   a value of 2^63 or more:
//     "offset '<text>' is too large"
outcome<std::int64_t> parse_offset(const std::string& text);

// Reads a decimal count strictly (digits only). `what` names it in messages.
// Failures (job; usage errors in zvk):
//   "<what> '<text>' is not a decimal count; write it like 64"
//   a value of 2^63 or more: "<what> '<text>' is too large"
outcome<std::int64_t> parse_count(const std::string& what, const std::string& text);

// Reads a byte value: decimal (0..255), or hexadecimal after 0x, 0X or $.
// Failure (job; usage error in zvk):
//   "<what> '<text>' is not a byte value; write it like 0, 255 or 0xFF"
outcome<std::uint8_t> parse_byte(const std::string& what, const std::string& text);

// ---- unpack ----------------------------------------------------------------

// How much to unpack: everything from the offset to the end of the file (as
// zvkpack does), exactly `count` blocks of 32 bytes, or the first `count`
// unpacked bytes.
struct amount {
    enum class unit { everything, blocks, bytes };
    unit what = unit::everything;
    std::int64_t count = 0;
};

// Bytes from the offset that unpack() and extent() need to see: everything
// left in the file, or for a count of blocks only what their packed form can
// take plus the one byte after it (36 per block + 1), capped at INT32_MAX.
std::int64_t unpack_region_nbytes(const amount& a, std::int64_t offset, std::int64_t file_nbytes);

// The failures of unpack() (and extent()) that follow from the offset, the
// amount and the file length alone, so that a front end can refuse before it
// reads or allocates anything. unpack() makes the same checks first.
std::optional<failure> check_sizes(const amount& a, std::int64_t offset, std::int64_t file_nbytes);

// Unpacks at region.offset. Failures:
//   a negative count (job):
//     "the count must not be negative"
//   amount everything, region.nbytes > INT32_MAX (too_large):
//     "the data from <off> to the end of the file is <n> bytes, more than
//      2147483647; unpack a part of it with a block or byte count"
//   amount everything, the unpacked size past INT32_MAX (too_large):
//     "unpacking the data from <off> to the end of the file would give more
//      than 2147483647 bytes; unpack a part of it with a block or byte count"
//   more blocks than 67108863 (32 * that fits INT32_MAX), or more bytes than
//   2147483647 (too_large):
//     "<n> blocks are more than 2147483647 bytes; ask for at most 67108863 blocks"
//     "<n> bytes are more than 2147483647; ask for at most 2147483647 bytes"
//   the data ends before the last block needed is whole (job); k whole
//   blocks, k > 0:
//     blocks: "the packed data at <off> holds only <k> whole blocks, not <n>;
//              ask for at most <k> blocks"
//     bytes:  "the packed data at <off> holds only <k> whole blocks (<32k>
//              bytes), not <n> bytes; ask for at most <32k> bytes"
//   k = 0, either unit (job):
//     "the packed data at <off> holds no whole block; check the offset"
//   the region stops before the end of the file and still holds too few whole
//   blocks, possible only near the 32-bit limits (too_large):
//     "the packed data of <n> blocks at <off> may take more than 2147483647
//      bytes; ask for fewer blocks"
// A block is whole when it unpacks from its own packed bytes alone (see
// zvkpack/unpack.h): the last group of a block at the very end of the file
// needs one more byte unless its last position is stored.
outcome<std::vector<std::uint8_t>> unpack(const region_view& region, const amount& a);

// ---- pack --------------------------------------------------------------------

// Packs data as zvkpack FILE does: every block, the last partial one padded
// with zero bytes, then the trailing byte 0x7D. Failures (too_large):
//   data_nbytes > INT32_MAX:
//     "the data to pack is <n> bytes, more than 2147483647"
//   the packed size past INT32_MAX:
//     "packing <n> bytes would give more than 2147483647 bytes"
outcome<std::vector<std::uint8_t>> pack(const std::uint8_t* data, std::int64_t data_nbytes);

// ---- extent --------------------------------------------------------------------

struct extent_result {
    std::int64_t blocks = 0;        // blocks measured
    std::int64_t packed_nbytes = 0; // packed bytes they take from the offset
    std::int64_t end_offset = 0;    // offset + packed_nbytes: the first byte after them
};

// Measures the packed data of the first blocks at region.offset: a.count
// blocks, or for bytes the blocks that hold them (ceil(count / 32)); amount
// everything is not taken. Fails as unpack() does for the same amount, and:
//   amount everything (job): "give a block or byte count to measure"
outcome<extent_result> extent(const region_view& region, const amount& a);

// The line zvk prints: "<packed_nbytes> <end_offset>", e.g. "770 0x402".
std::string extent_line(const extent_result& r);

// ---- insert --------------------------------------------------------------------

struct insert_options {
    // Measure the old packed data for this many blocks instead of the new
    // data's ceil(size / 32).
    std::optional<std::int64_t> old_blocks;
    // Set the old data's bytes after the new packed data to this value
    // instead of leaving them.
    std::optional<std::uint8_t> fill;
    // Skip the fit check (to move data into free space). Never past the end
    // of the file.
    bool force = false;
};

struct insert_plan {
    std::int64_t offset = 0;
    // What to write at `offset`: the new packed blocks (without the packer's
    // trailing byte, which belongs to no block), then `left_over` fill bytes
    // with `fill`. Everything else in the file stays as it was.
    std::vector<std::uint8_t> patch;
    std::int32_t blocks = 0;     // blocks of the new data
    std::int32_t old_blocks = 0; // blocks the old data was measured for
    std::int32_t new_nbytes = 0; // packed size of the new blocks
    std::int32_t old_nbytes = 0; // packed size of the old data's old_blocks blocks
    std::int32_t left_over = 0;  // old_nbytes - new_nbytes when that is positive, else 0
    std::optional<std::uint8_t> fill;
};

// Bytes of the game file from the offset that plan_insert() needs to see:
// the old data and the new packed data can each take 36 bytes a block, and
// one byte after them completes the last group.
std::int64_t insert_region_nbytes(std::int64_t data_nbytes, const insert_options& options,
                                  std::int64_t offset, std::int64_t file_nbytes);

// Packs data[0 .. data_nbytes-1] and plans writing its packed blocks into the
// game file at game.offset. The old data there is measured for as many
// blocks as the new data has (or options.old_blocks); the new data must not be
// longer unless options.force. Before returning, the plan is checked by
// unpacking the bytes as they will stand in the file (the patch, then what
// follows it): they must give data back, zero-padded to whole blocks.
// Failures:
//   data_nbytes == 0 (job):
//     "the new data is empty; there is nothing to insert"
//   old_blocks < 1 (job):
//     "the old block count must be at least 1"
//   data_nbytes > INT32_MAX, its packed size past INT32_MAX, or an old block
//   count above 67108863 (too_large):
//     "the new data is <n> bytes, more than 2147483647"
//     "packing <n> bytes would give more than 2147483647 bytes"
//     "<n> old blocks are more than 2147483647 bytes; give at most 67108863"
//   the old data does not hold its blocks whole, unless forced (job):
//     "the old packed data at <off> holds only <k> whole blocks, not <n>;
//      check the offset, give the old block count with --old-blocks, or use
//      --force to write anyway"
//   the new data is longer than the old, unless forced (job):
//     "the new packed data is <new> bytes, <d> more than the <old> bytes of
//      the old data at <off>; make the new data pack smaller, or use --force
//      to write it anyway"
//   forced, the new data would run past the end of the file (job):
//     "the new packed data (<new> bytes at <off>) would run <d> bytes past the
//      end of the file (<file_nbytes> bytes); choose another offset"
//   the new data would end exactly at the end of the file with a last group
//   that needs one more byte to be unpacked whole (job):
//     "the new packed data would end at the end of the file, where its last
//      block cannot be unpacked whole; it needs one more byte after it"
//   the check by unpacking fails (internal):
//     "internal error: the packed data does not unpack to the new data again;
//      nothing was written"
// (Each message above is one line.)
outcome<insert_plan> plan_insert(const region_view& game, const std::uint8_t* data,
                                 std::int64_t data_nbytes, const insert_options& options);

// Applies a plan to the whole game file in memory (file[0 .. file_nbytes-1]):
// writes the patch at plan.offset. The plan must come from plan_insert() for
// this file's content.
void apply_insert(std::uint8_t* file, std::int64_t file_nbytes, const insert_plan& plan);

// The report zvk prints, e.g.
//   "inserted at 0x100: new 760 bytes, old 770 bytes, 10 bytes left over"
// with ", filled with 0xFF" appended when the left-over bytes were filled, and
// "would insert" instead of "inserted" for a dry run.
std::string insert_report(const insert_plan& plan, bool dry_run);

// ---- find ----------------------------------------------------------------------

struct find_options {
    std::int64_t min_blocks = 4;
    bool any_alignment = false;
    // The game is searched in windows that each hold this many starting
    // offsets (plus an overlap that no match can outgrow), so that a game file
    // of any size can be searched a window at a time. The matches do not
    // depend on it.
    std::int64_t window_nbytes = std::int64_t{64} << 20;
};

struct match {
    std::int64_t game_offset = 0;   // where the first matching packed block begins in the game
    std::int64_t first_block = 0;   // its index in the dump, counted from the dump's cutting point
    std::int64_t dump_offset = 0;   // its byte offset in the dump: cutting point + 32 * first_block
    std::int64_t blocks = 0;        // consecutive dump blocks that match
    std::int64_t packed_nbytes = 0; // packed bytes the match takes in the game
};

// Looks for the dump's packed blocks in the game file (see zvkpack/find.h for
// how and what can be missed). An empty result is no failure. Failures:
//   min_blocks < 1 (job):
//     "the least number of blocks in a match must be at least 1"
//   dump_nbytes < 32 (job):
//     "the dump holds no whole 32-byte block; there is nothing to look for"
//   the dump too large to index (too_large):
//     "the dump is <n> bytes, too large to search for"
outcome<std::vector<match>> find(const std::uint8_t* game, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options);

// The same search over a game file read a window at a time: read(offset,
// nbytes) gives the game's bytes from offset on (nbytes of them, or up to the
// end of the file), or nothing when it cannot, having said why itself; the
// search then fails with kind job and an empty message. At most one window is
// held at a time (window_nbytes plus 72 bytes per dump block).
using window_reader =
    std::function<std::optional<region_view>(std::int64_t offset, std::int64_t nbytes)>;
outcome<std::vector<match>> find(const window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options);

// The line zvk prints for a match: "<game_offset> <first_block> <blocks>",
// e.g. "0x100 0 64", and with any_alignment a fourth field, the dump offset:
// "0x124 1 63 0x20".
std::string find_line(const match& m, bool any_alignment);

// Hex offset text as in every message: "0x5935E".
std::string hex_offset(std::int64_t offset);

} // namespace zvkpack::roundtrip

#endif
