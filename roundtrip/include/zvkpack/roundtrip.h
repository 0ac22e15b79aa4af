// The round trip into a game file, in memory: unpacking an exact amount at an
// offset, packing, measuring packed data, planning and checking an insert, and
// finding a dump's packed blocks. zvk is these functions plus files and
// arguments; other front ends (the Python module, the page) bind the same
// functions.
//
// Every function either gives its result or fails with one `failure`: what
// happened, as data (its kind, the problem, and the numbers and names it is
// about). message() words a failure, and the *_line functions word what a
// front end reports, in the same words for every front end; the front end
// gives the names of its own options (zvk: "--force", Python: "force=True"),
// so that nothing here names a front end's options. Nothing here prints,
// opens files or keeps state.
//
// Offsets are file offsets, 64-bit. In messages they are written in
// upper-case hexadecimal after "0x" (0x5935E); counts and sizes in decimal.
// Below, <off> stands for such an offset, <n>, <k> ... for decimal numbers,
// <hex> for a byte value written 0x00 .. 0xFF, <force>, <old-blocks> ... for
// the front end's names of its options, and <file> for a file name as
// messages show it: 'name' in single quotes, or "standard input" ("standard
// output" where it is written) for the front end's name of the standard
// streams. "<k> whole blocks" and "<k> blocks" read "1 whole block" and
// "1 block" for k = 1. Each message is one line, without a trailing full stop.
#ifndef ZVKPACK_ROUNDTRIP_H
#define ZVKPACK_ROUNDTRIP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zvkpack::roundtrip {

// How much to unpack: everything from the offset to the end of the file (as
// zvkpack does), exactly `count` blocks of 32 bytes, or the first `count`
// unpacked bytes.
struct amount {
    enum class unit { everything, blocks, bytes };
    unit what = unit::everything;
    std::int64_t count = 0;
};

enum class failure_kind {
    // The job cannot be done with these inputs (zvk: exit status 1, or 2 for
    // what it reads from the command line; Python: zvkpack.Error).
    job,
    // A size beyond the format's 32-bit limits (zvk: exit status 1; Python:
    // OverflowError). Every such failure is of this kind, never `job`.
    too_large,
    // A self-check failed: a fault in this program, not in the inputs (zvk:
    // exit status 1). Only insert's check by unpacking gives it.
    internal,
};

// What went wrong. Each problem lists the fields of `failure` it sets and
// the message it is worded as (for zvk's names); the functions below say
// which problems they give.
enum class problem {
    // ---- arguments as typed (parse_offset, parse_count, parse_byte) ----
    offset_without_digits, // text: "offset '<text>' has no hex digits; write it like 5935E,
                           //        0x5935E or $5935E"
    offset_not_hex,        // text, culprit (the first character that is no hex digit, whole
                           // even when it takes several bytes of UTF-8):
                           // "offset '<text>' is not a hex number ('<culprit>' is not a hex
                           //  digit); write it like 5935E, 0x5935E or $5935E"
    offset_too_large,      // text: "offset '<text>' is too large"
    count_not_decimal,     // argument, text: "<argument> '<text>' is not a decimal count;
                           //                  write it like 64"
    count_too_large,       // argument, text: "<argument> '<text>' is too large"
    count_below_minimum,   // argument, count (the least it may be):
                           // "<argument> must be at least <count>"
    count_past_limit,      // argument, text, count (the most it may be):
                           // "<argument> '<text>' is more than the format can hold; give at
                           //  most <count>"
    empty_name,            // argument: "<argument> '' names no file; give a file name, or
                           //            '<standard>' for standard output"
    not_a_byte,            // argument, text: "<argument> '<text>' is not a byte value;
                           //                  write it like 0, 255 or 0xFF"
    byte_out_of_range,     // argument, count (a number given as a number, not typed text):
                           // "<argument><count> is not a byte; give a number from 0 to 255"
    // ---- offsets ----
    offset_beyond_end, // offset, file_nbytes:
                       // "offset <off> is beyond the end of the file (<file_nbytes> bytes)"
    // ---- unpack and extent ----
    negative_count,       // "the count must not be negative"
    too_many_blocks,      // count (blocks): "<count> blocks are more than 2147483647 bytes; ask
                          //                  for at most 67108863 blocks"
    too_many_bytes,       // count (bytes): "<count> bytes are more than 2147483647; ask for at
                          //                 most 2147483647 bytes"
    rest_too_large,       // offset, nbytes (from offset to the end of the file):
                          // "the data from <off> to the end of the file is <nbytes> bytes, more
                          //  than 2147483647; unpack a part of it with a block or byte count"
    unpacked_too_large,   // offset: "unpacking the data from <off> to the end of the file would
                          //          give more than 2147483647 bytes; unpack a part of it with a
                          //          block or byte count"
    too_few_whole_blocks, // offset, unit, count (as asked), whole_blocks (> 0):
                          // blocks: "the packed data at <off> holds only <whole_blocks> whole
                          //          blocks, not <count>; ask for at most <whole_blocks> blocks"
                          // bytes:  "the packed data at <off> holds only <whole_blocks> whole
                          //          blocks (<32 whole_blocks> bytes), not <count> bytes; ask
                          //          for at most <32 whole_blocks> bytes"
                          // of a manifest: "...blocks, not <count>; check the offset, or
                          //          give the set at most blocks = <whole_blocks>"
    no_whole_block,       // offset: "the packed data at <off> holds no whole block; check the
                          //          offset"
    may_take_too_much,    // offset, count (blocks): "the packed data of <count> blocks at <off>
                          // may take more than 2147483647 bytes; ask for fewer blocks"
    nothing_to_measure,   // "give a block or byte count to measure", or with the front end's
                          // names for the two counts: "extent needs <blocks> N or <bytes> N"
    two_amounts,          // argument, text (the front end's names of the two counts, which
                          // it lets a caller give both of): "give <argument> or <text>, not
                          // both"
    no_memory,            // nbytes: "not enough memory for the result (<nbytes> bytes)"
    // ---- pack ----
    data_too_large,   // nbytes: "the data to pack is <nbytes> bytes, more than 2147483647"
    packed_too_large, // nbytes (to pack): "packing <nbytes> bytes would give more than
                      //                    2147483647 bytes"
    // ---- insert ----
    nothing_to_insert,     // "the new data is empty; there is nothing to insert"
    old_blocks_below_one,  // "the old block count must be at least 1"
    new_data_too_large,    // nbytes: "the new data is <nbytes> bytes, more than 2147483647"
    too_many_old_blocks,   // count: "<count> old blocks are more than 2147483647 bytes; give at
                           //         most 67108863"
    old_data_not_whole,    // offset, count (old blocks), whole_blocks:
                           // "the old packed data at <off> holds only <whole_blocks> whole
                           //  blocks, not <count>; check the offset, give the old block count
                           //  with <old-blocks>, or use <force> to write anyway"; of a
                           //  manifest "...; check the offset, or give the old block count
                           //  with blocks = N"
    new_data_longer,       // offset, new_nbytes, old_nbytes, over_nbytes (new - old):
                           // "the new packed data is <new_nbytes> bytes, <over_nbytes> more than
                           //  the <old_nbytes> bytes of the old data at <off>; with <force>,
                           //  <over_nbytes> bytes past the old data, up to <off + new_nbytes -
                           //  1>, would be overwritten: make the new data pack smaller, or move
                           //  it to free space with <move>"
    past_end_of_file,      // offset, new_nbytes, old_nbytes, file_nbytes, over_nbytes (past the
                           // end):
                           // "the new packed data (<new_nbytes> bytes at <off>) would run
                           //  <over_nbytes> bytes past the end of the file (<file_nbytes>
                           //  bytes); choose another offset"
    last_block_cut_at_end, // offset, new_nbytes, old_nbytes, file_nbytes:
                           // "the new packed data would end at the end of the file, where its
                           //  last block cannot be unpacked whole; it needs one more byte
                           //  after it"
    check_failed,          // (internal) "internal error: the packed data does not unpack to
                           //  the new data again; nothing was written"
    // ---- find ----
    min_blocks_below_one, // "the least number of blocks in a match must be at least 1"
    dump_without_block,   // "the dump holds no whole 32-byte block; there is nothing to look for"
    dump_too_large,       // nbytes: "the dump is <nbytes> bytes, too large to search for"
    window_unreadable,    // the window reader failed and has said why itself: no message ("")
    nothing_found,        // file (the dump), other_file (the game), count (least blocks),
                          // any_alignment; see no_match()
    // ---- files, for the front ends that have them ----
    cannot_open,        // file: "cannot open <file>; check that it exists, is a file and that
                        //        you may read it"
    cannot_read,        // file: "cannot read <file>; give a regular file, or '<standard>' for
                        //        standard input" (without the standard input where the front
                        //        end, the manifest or the file's argument has none, here and
                        //        below; see failure::standard_input_taken)
    not_its_length,     // file: "cannot read <file>: reading it does not give the length it
                        //        reports (a device, a /proc or /sys file, or a file that changed
                        //        while being read); give a regular file, or '<standard>' for
                        //        standard input"
    standard_too_large, // count (the most read): "standard input holds more than <count>
                        //        bytes, more than the format can take"
    file_too_large,     // file: "<file> is too large to read"
    offset_past_file,   // file: "the offset is beyond the end of <file>"
    no_memory_to_read,  // file: "not enough memory to read <file>"
    out_of_memory,      // memory ran out in the middle of a job (a front end's last resort,
                        // where an allocation failed): "not enough memory to finish; no
                        // output was left half-written"
    cannot_write_out,   // file: "cannot write to standard output" for the standard stream, else
                        //       "cannot write <file> (disk full, or a file-size limit?); nothing
                        //        was written"
    cannot_create,      // file: "cannot create <file>; check that its directory exists and that
                        //        you may write there"
    not_a_regular_file, // file: "cannot write <file>: it is not a regular file (a device, FIFO
                        //        or socket); give the name of a file"
    owner_not_kept,     // file (a note, not a failure): "the owner or group of <file> could not
                        //        be kept (only root may give a file away); it now belongs to you"
    other_hard_links,   // file, count (other links; a note): "<file> has <count> other hard
                        //        link(s); the new content goes to this name alone, the other(s)
                        //        keep(s) the old content"
    layout_differs,     // text (a note of a build, with set_name): a line of layout_warnings()
                        //        (zvkpack/picture.h) about the set's picture, as worded there
    changed_meanwhile,  // file: "<file> was changed by another program while the insert worked
                        //        on it; the insert left it as that program did: run the insert
                        //        again" (of a manifest: the build)
    not_flushed,        // file: "<file> was changed, but the flush of its directory to disk could
                        //        not be confirmed; a power cut now could still bring the old
                        //        content back"
    read_only_game,     // file: "<file> is read-only; make it writable first if it is to be
                        //        changed"
    cannot_replace,     // file: "cannot replace <file>; check that you may write it and its
                        //        directory; it was not changed"
    cannot_write_new,   // file: "cannot write the new <file> (disk full, or a file-size
                        //        limit?); it was not changed"
    too_many_files,     // file: "cannot open <file>: too many files are open (raise the limit,
                        //        ulimit -n); nothing was changed"
    changed_while_read, // file: "<file> was changed by another program while it was read;
                        //        nothing was written: run it again"
    disk_error,         // file: "cannot write <file>: the disk reported an error (EIO); nothing
                        //        was written"
    disk_error_new,     // file: "cannot write the new <file>: the disk reported an error (EIO);
                        //        it was not changed"
    game_mounted_over,  // file: "cannot replace <file>: it is a mount point (a file mounted
                        //        over it), which cannot be renamed over; insert into the file
                        //        mounted there instead; it was not changed"
    report_lost,        // file (written or changed, or empty), changed (GAME rather than an
                        // output): "cannot write the report to standard output", then
                        // "; <file> was written" or "; <file> was changed all the same"
    game_is_standard,   // "GAME cannot be '<standard>': it is replaced by its new content"
    both_standard,      // "GAME and DUMP cannot both be '<standard>'"
    standard_not_taken, // argument: "<argument> cannot be '<standard>': it is read from its
                        //            file alone; give its name (for a file named
                        //            '<standard>', give ./<standard>)"
    // ---- pictures and palettes (zvkpack/picture.h, zvkpack/png.h) ----
    // Below, <palette> is the front end's name of the palette given (zvk:
    // "the palette given"), <by-index> its instruction for reading indices
    // as they are, <colour> a colour as "#RRGGBB", "#RRGGBB with alpha <a> of
    // 255", or "#RRRRGGGGBBBB (16 bits a channel)" where 8 bits do not hold
    // it, and <pixel> "the pixel at x <x>, y <y>".
    picture_too_large,       // width, height: "the picture is <width> x <height> pixels, more
                             // than the 67108864 pixels a sheet of tiles can have; give a
                             // picture of the tiles unpacked"
    picture_not_in_tiles,    // width, height: "the picture is <width> x <height> pixels; its
                             // width and height must be multiples of 8, as a tile is 8 x 8
                             // pixels"
    picture_count_unknown,   // count (cells), entries[0] (blank cells at the end), argument:
                             // "the picture has no zvkpack text chunk to say how many of its
                             //  <count> cells are tiles, and its last <n> cells are blank:
                             //  give the count of tiles with <argument> N"
    picture_size_mismatch,   // width, height, sheet_width, sheet_height, count (tiles), columns:
                             // "the picture is <width> x <height> pixels, but the sheet of
                             //  <count> tiles, <columns> a row, is <sheet_width> x
                             //  <sheet_height> pixels; give the picture at that size, not
                             //  scaled or cropped"; with argument (no chunk, and neither the
                             //  columns nor the count given) its end is "it has no zvkpack
                             //  text chunk to say its layout: give its tiles a row with
                             //  <argument> N, or the picture at that size"
    bad_layout_text,         // text, culprit: "the picture's zvkpack text chunk '<text>' is not
                             // a layout ('<culprit>' is wrong); write it like
                             // 'offset=0x100;blocks=64;columns=16;nibbles=high', or remove it"
    index_out_of_range,      // x, y, entry: "<pixel> has index <entry>; a tile pixel has one of
                             // the 16 indices 0 to 15"
    entry_not_in_palette,    // x, y, entry, colour: "<pixel> has entry <entry> of the picture's
                             // palette, <colour>, which is not in <palette>; paint with its
                             // colours only, or <by-index>"
    entry_twice_in_palette,  // x, y, entry, colour, entries: "<pixel> has entry <entry> of the
                             // picture's palette, <colour>, which stands more than once in
                             // <palette> (indices <i>, <j>), so its index is ambiguous; make
                             // those colours differ, or <by-index>"
    pixel_not_opaque,        // x, y, colour: "<pixel> is transparent; tile pixels must be
                             // opaque: paint it with a colour of <palette>", "is partly
                             // transparent (alpha 128 of 255)" where its alpha is not 0
    colour_not_in_palette,   // x, y, colour: "<pixel> has the colour <colour>, which is not in
                             // <palette>; paint with its colours only, or save the picture as
                             // an indexed PNG"
    colour_twice_in_palette, // x, y, colour, entries: "<pixel> has the colour <colour>, which
                             // stands more than once in <palette> (indices <i>, <j>), so its
                             // index is ambiguous; save the picture as an indexed PNG, or make
                             // those colours differ"
    palette_reordered,       // (a note, not a failure): "the picture's palette is in another
                             // order; its colours were matched to <palette>"
    palette_too_short,       // count (colours it holds), nbytes (the first colour asked for):
                             // "the palette holds <count> colours, fewer than the 16 of a
                             //  sheet", or for a first colour f > 0: "the palette holds <count>
                             //  colours; 16 colours from colour <f> on need <f + 16>" and, when
                             //  count >= 16, "; choose a first colour of at most <count - 16>"
    palette_text_unknown,    // "the palette file is text, but neither a GIMP palette, a
                             //  JASC-PAL palette nor #RRGGBB colours one a line"
    hex_line_bad,            // line, text: "line <line> of the palette is not a colour:
                             // '<text>'; write one colour a line, like #1F8A3C"
    gimp_line_bad,           // line, text: "line <line> of the GIMP palette is not a colour:
                             // '<text>'; a colour is three numbers from 0 to 255 and a name"
    jasc_line_bad,           // line, text: "line <line> of the JASC-PAL palette is not
                             // <what>: '<text>'", <what> being "the version 0100" (line 2),
                             // "a count of colours" (line 3), else "a colour; a colour is
                             // three numbers from 0 to 255"
    jasc_count_mismatch,     // count (as line 3 says), line (colours found): "line 3 of the
                             // JASC-PAL palette says <count> colours, but <line> follow"
    palette_empty,           // "the palette file holds no colour"
    palette_rgb_length,      // nbytes: "the raw RGB palette is <nbytes> bytes, not a multiple of
                             // 3 (3 bytes a colour)"
    palette_past_end,        // offset, file_nbytes: "the 16 colours at <off> take 32 bytes, past
                             // the end of the file (<file_nbytes> bytes)"
    no_tiles,                // "the data is empty; there is no tile to make a picture of"
    not_a_nibble_order,      // argument, text: "<argument> '<text>' must be high or low"
    not_a_palette_format,    // argument, text: "<argument> '<text>' must be hex, gpl, jasc, rgb
                             // or words"
    not_a_sprite_size,       // argument, text: "<argument> '<text>' is not a sprite size; give
                             // its width and height in pixels, multiples of 8 up to 1024, like
                             // 16x16"
    not_a_sprite_order,      // argument, text: "<argument> '<text>' must be row or column"
    columns_split_sprite,    // argument, columns, width (the sprite's): "<argument> <columns>
                             // is not a whole number of sprites <width> pixels wide; give a
                             // multiple of <width / 8> tiles"
    png_not_built,           // "this build of zvkpack reads and writes no PNG pictures (it was
                             // built without libspng); give the tiles as a .bin file"
    png_unreadable,          // text (why, from the PNG reader): "the PNG picture cannot be read
                             // (<text>); save it again as a PNG"
    png_taken_as_bytes,      // file, argument (the option that says which): "<file> is a PNG
                             // picture, but its name does not say so: give <argument> png to
                             // read its tiles, or <argument> bin to take its bytes as they are";
                             // without an argument "the new data is a PNG picture, not tiles:
                             // <read-picture>"
    // ---- the manifest of a build (zvkpack/rebuild.h), each worded
    // "<file> line <line>: ..." with the key in `argument` ----
    manifest_not_toml,     // text (the TOML reader's own description): "<text>"
    manifest_key_missing,  // "<key> is missing"
    manifest_key_unknown,  // "unknown key <key>"
    manifest_wrong_type,   // text (a TOML type: string, integer, array, table):
                           // "<key> must be a TOML <text>"
    manifest_out_of_range, // count, nbytes (the least and the most it may be):
                           // "<key> must be from <count> to <nbytes>"
    manifest_bad_range,    // "<key> must hold pairs [start, end] with start before end"
    manifest_bad_format,   // "<key> must be le16, le24, le32, be16, be24 or be32"
    manifest_bad_sha1,     // "<key> must be 40 hex digits"
    manifest_bad_nibbles,  // "<key> must be high or low"
    manifest_both_keys,    // text (the other key): "give <key> or <text>, not both"
    manifest_same_name,    // text (the name), count (the line of the first):
                           // "a set named '<text>' is at line <count> already"
    // ---- the build; with set_name, a message starts "set '<name>': " ----
    base_sha1_differs,  // file, text (the manifest's), culprit (the file's): "<file> has
                        // SHA-1 <culprit>, not <text> as the manifest says; it is not the game
                        // the manifest was written for"
    free_past_end,      // offset, nbytes (the end), file_nbytes: "the free space from <off> to
                        // <end - 1> reaches past the end of the base (<file_nbytes> bytes)"
    free_not_fill,      // offset, count (the byte there), nbytes (the fill): "the free space at
                        // <off> holds <hex>, not the fill <hex>; free space must hold the fill"
    free_overlaps_set,  // set_name, offset (the set's), nbytes (where the free space starts):
                        // "its old packed data at <off> overlaps the free space from <nbytes>"
    pointer_past_end,   // set_name, offset (the pointer's), file_nbytes: "its pointer at <off>
                        // reaches past the end of the game (<file_nbytes> bytes)"
    pointer_too_narrow, // set_name, offset (the pointer's), text (its format), count (the
                        // value): "its pointer at <off> (<text>) cannot hold <count>"
    cannot_place,       // set_name, offset, new_nbytes, old_nbytes, nbytes (the largest free
                        // place left): "its new packed data (<new> bytes) is longer than the
                        // old (<old> bytes at <off>) and no free space left takes it (the
                        // largest free place has <nbytes> bytes); name more free space"
    set_needs_blocks,   // set_name: "give its blocks to extract it"
    // ---- patches ----
    patch_unknown,      // file: "<file> is neither a BPS nor an IPS patch"
    patch_cut,          // file: "<file> is cut short; it is not a whole patch"
    patch_damaged,      // file: "<file> is damaged: it reads or writes outside the files"
    patch_too_large,    // file, nbytes (the result's size; too_large): "<file> gives a result
                        // of <nbytes> bytes, more than 2147483647"
    patch_wrong_size,   // file, other_file (the game), count (the size the patch is for),
                        // nbytes: "<file> is for a file of <count> bytes; <other_file> has
                        // <nbytes>"
    patch_wrong_base,   // file, other_file, text (the CRC32 the patch names), culprit (the
                        // game's): "<file> is for a file with CRC32 <text>; <other_file> has
                        // <culprit>: it is not the file the patch was made for"
    patch_wrong_result, // file, text, culprit: "the result of <file> has CRC32 <culprit>, not
                        // <text> as the patch says; nothing was written"
    patch_bad_checksum, // file, text, culprit: "<file> is damaged: it has CRC32 <culprit>, not
                        // <text> as it says"
    ips_after_end,      // file, count (bytes after "EOF", neither 0 nor 3): "<file> is
                        // damaged: it goes on for <count> byte(s) after its end (EOF), where
                        // an IPS patch stops or gives the 3-byte size to cut the result to"
    ips_too_far,        // offset: "an IPS patch cannot reach <off>: its offsets end at
                        // 0xFFFFFF; make a BPS patch"
    ips_cannot_shrink,  // count (old size), nbytes (new): "an IPS patch cannot make a file
                        // shorter (<count> to <nbytes> bytes); make a BPS patch"
    not_a_patch_name,   // argument, text: "<argument> '<text>' must end in .bps or .ips"
    not_a_patch_format, // argument, text: "<argument> '<text>' is no patch format; give 'bps'
                        // or 'ips'"
};

struct failure {
    failure_kind kind = failure_kind::job;
    problem what = problem::offset_beyond_end;
    // The numbers it is about; only those its problem names are set.
    std::int64_t offset = 0;      // where in the file
    std::int64_t file_nbytes = 0; // length of the whole file
    std::int64_t count = 0;       // a count as asked (blocks or bytes, see unit), or a limit
    amount::unit unit = amount::unit::blocks;
    std::int64_t whole_blocks = 0; // whole blocks the data holds
    std::int64_t nbytes = 0;       // a size: of the data, of what is left of the file
    std::int64_t new_nbytes = 0;   // packed size of the new data
    std::int64_t old_nbytes = 0;   // packed size of the old data
    std::int64_t over_nbytes = 0;  // how far over: longer than the old, or past the end of file
    bool any_alignment = false;
    bool changed = false;
    std::string set_name; // the set of a build it is about
    // Of a build or an extract from a manifest (as is every failure with a
    // set_name): its advice names the manifest's keys, not a command's options.
    bool of_manifest = false;
    // The names it is about, as the front end gave them.
    std::string argument; // the front end's name of the argument
    std::string text;     // the argument as typed
    std::string culprit;  // the part of text that is wrong
    std::string file;
    std::string other_file;
    // The argument that named file could have been the standard stream
    // instead: only then does the advice of a file offer it.
    bool standard_input_taken = false;
    // Pictures and palettes.
    std::int64_t x = 0, y = 0;                      // a pixel
    std::int64_t width = 0, height = 0;             // the picture's size
    std::int64_t sheet_width = 0, sheet_height = 0; // the size it must have
    std::int64_t columns = 0;                       // tiles a row
    std::int64_t entry = 0;                         // an index, or a palette entry
    std::uint16_t colour[4] = {0, 0, 0, 0};         // r, g, b, a: 16 bits a channel
    std::vector<std::int64_t> entries;              // where a colour stands in a palette
    std::int64_t line = 0;                          // of a text file, from 1
};

// The front end's names of its options and of the standard streams, used in
// the words of failures and reports. zvk's are "--force", "--old-blocks",
// "--min-blocks", "--any-alignment", "--blocks", "--bytes" and "-".
struct front_end_names {
    std::string force;           // what skips the fit check: zvk "--force", Python "force=True"
    std::string old_blocks;      // the old block count: zvk "--old-blocks", Python "old_blocks="
    std::string min_blocks;      // find's least match
    std::string any_alignment;   // find's every cutting point of the dump
    std::string blocks;          // a count of blocks (empty: the front end has no such words)
    std::string bytes;           // a count of bytes
    std::string standard_stream; // the file name that stands for standard input or output
    // The palette a picture is read against: zvk and Python "the palette
    // given", the page "the page's palette".
    std::string palette;
    // How to read a picture's indices as they are, as an instruction: zvk
    // "use --by-index to read its indices as they are", Python "pass
    // by_index=True to read its indices as they are", the page "tick "Read
    // the picture's indices as they are"".
    std::string by_index;
    // Where data that no longer fits can be moved instead: zvk and the page
    // "zvk build and a manifest", Python "zvkpack.build() and a manifest".
    std::string move;
    // What starts a warning: zvk and the page "warning: ", Python nothing
    // (its warning's class says so).
    std::string warning = "warning: ";
    // How to give a picture where tile data was given as a PNG: Python
    // "read its tiles with zvkpack.png_to_tiles(data, palette) and give
    // those"; empty where the front end names its option in the failure.
    std::string read_picture;
};

// zvk's names, which its messages show and the page shows too: "--force",
// "--old-blocks", "--min-blocks", "--any-alignment", "--blocks", "--bytes",
// "-", "the palette given", "use --by-index to read its indices as they
// are", "zvk build and a manifest".
const front_end_names& zvk_names();

// The failure in words, as listed with each problem above.
std::string message(const failure& f, const front_end_names& names);

// A file name as messages show it: 'name', or "standard input" for the
// standard stream's name. Control characters in a name, and in any text of
// a failure that message() shows, are written as C writes them (\n, \t, \r,
// else \xHH), so that every message stays one line.
std::string quoted_file(const std::string& name, const front_end_names& names);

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

// Where a function that makes bytes puts them: called at most once, after
// every check has passed, with the exact size of the result; returns storage
// for that many bytes, which the function then fills (and which stays the
// caller's), or nullptr when there is none, and then the function fails with
// problem no_memory (job); for a size of 0 it may give nullptr. An exception
// it throws passes through the function. A front end that allocates only under a lock (the
// Python module under the GIL) takes it inside the allocator.
using byte_allocator = std::function<std::uint8_t*(std::size_t nbytes)>;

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

// A reader of a file a window at a time: read(offset, nbytes) gives the
// file's bytes from offset on (nbytes of them, or up to the end of the file)
// as a view that stays valid until the next read, or nothing when it cannot,
// having said why itself.
using window_reader =
    std::function<std::optional<region_view>(std::int64_t offset, std::int64_t nbytes)>;

// Every function taking a region_view first checks the offset (problem
// offset_beyond_end, job) for offset < 0 or offset > file_nbytes.
// check_offset() gives that failure on its own, for a front end that knows
// the file's length before it reads anything.
std::optional<failure> check_offset(std::int64_t offset, std::int64_t file_nbytes);

// ---- offsets and counts as typed ------------------------------------------

// Reads an offset strictly: hexadecimal digits of either case, with an
// optional prefix "0x", "0X" or "$" and nothing else, no sign, no blanks.
// This is the one reader of hexadecimal digits for zvk and the page; zvkpack
// keeps its own reader of the C "%x" grammar. Problems (job; zvk treats them
// as usage errors, exit status 2): offset_without_digits (empty, or a prefix
// alone), offset_not_hex (any other character), offset_too_large (2^63 or
// more).
outcome<std::int64_t> parse_offset(const std::string& text);

// Reads a decimal count strictly (digits only); `argument` names it in the
// failure. Problems (job; usage errors in zvk): count_not_decimal,
// count_too_large (2^63 or more), count_below_minimum (less than minimum).
outcome<std::int64_t> parse_count(const std::string& argument, const std::string& text,
                                  std::int64_t minimum = 0);

// Reads a byte value: decimal (0..255), or hexadecimal after 0x, 0X or $.
// Problem (job; usage error in zvk): not_a_byte.
outcome<std::uint8_t> parse_byte(const std::string& argument, const std::string& text);

// The largest count of each unit the format can hold: 67108863 blocks
// (32 bytes each must fit 2147483647 bytes) and 2147483647 bytes.
inline constexpr std::int64_t max_blocks = 67108863;
inline constexpr std::int64_t max_bytes = 2147483647;

// The failure of an amount on its own, before any file is looked at:
// negative_count, too_many_blocks, too_many_bytes (too_large). zvk refuses
// these as usage errors.
std::optional<failure> check_amount(const amount& a);

// The failures of find's least number of blocks in a match and of insert's
// old block count on their own, as typed (`argument` names the option and
// `text` is what was given): a least match past max_blocks is
// count_past_limit (job), since no dump holds more blocks; an old block count
// past it is too_many_old_blocks (too_large). Every front end checks these
// options with these two, so that they are refused alike everywhere.
std::optional<failure> check_min_blocks(const std::string& argument, const std::string& text,
                                        std::int64_t min_blocks);
std::optional<failure> check_old_blocks(std::int64_t old_blocks);

// ---- unpack ----------------------------------------------------------------

// Bytes from the offset that unpack() and extent() need to see: everything
// left in the file, or for a count of blocks only what their packed form can
// take plus the one byte after it (36 per block + 1), capped at INT32_MAX.
std::int64_t unpack_region_nbytes(const amount& a, std::int64_t offset, std::int64_t file_nbytes);

// The failures of unpack() (and extent()) that follow from the offset, the
// amount and the file length alone, so that a front end can refuse before it
// reads or allocates anything. unpack() makes the same checks first.
std::optional<failure> check_sizes(const amount& a, std::int64_t offset, std::int64_t file_nbytes);

struct unpack_result {
    std::int64_t nbytes = 0;        // unpacked bytes written
    std::int64_t packed_nbytes = 0; // packed bytes they were read from, from region.offset on
};

// Unpacks at region.offset into storage from `allocate`, asked once for the
// exact size. For amount everything, packed_nbytes is all of the region; for
// a count, the packed bytes of the blocks unpacked (what extent() gives).
// Problems: offset_beyond_end; those of check_amount(); rest_too_large and
// unpacked_too_large (amount everything); too_few_whole_blocks or
// no_whole_block (job) when the data ends before the last block needed is
// whole; may_take_too_much (too_large) when the region stops before the end
// of the file and still holds too few whole blocks, possible only near the
// 32-bit limits; no_memory.
// A block is whole when it unpacks from its own packed bytes alone (see
// zvkpack/unpack.h): the last group of a block at the very end of the file
// needs one more byte unless its last position is stored.
outcome<unpack_result> unpack_into(const region_view& region, const amount& a,
                                   const byte_allocator& allocate);

// unpack_into() into a vector.
outcome<std::vector<std::uint8_t>> unpack(const region_view& region, const amount& a);

// ---- pack --------------------------------------------------------------------

// Packs data as zvkpack FILE does, into storage from `allocate`, asked once
// for the exact size: every block, the last partial one padded with zero
// bytes, then the trailing byte 0x7D. Gives the packed size. Problems:
// data_too_large, packed_too_large (too_large), no_memory.
outcome<std::int64_t> pack_into(const std::uint8_t* data, std::int64_t data_nbytes,
                                const byte_allocator& allocate);

// pack_into() into a vector.
outcome<std::vector<std::uint8_t>> pack(const std::uint8_t* data, std::int64_t data_nbytes);

// ---- extent --------------------------------------------------------------------

struct extent_result {
    std::int64_t blocks = 0;        // blocks measured
    std::int64_t packed_nbytes = 0; // packed bytes they take from the offset
    std::int64_t end_offset = 0;    // offset + packed_nbytes: the first byte after them
};

// Measures the packed data of the first blocks at region.offset: a.count
// blocks, or for bytes the blocks that hold them (ceil(count / 32)); amount
// everything is not taken (nothing_to_measure). Fails as unpack() does for
// the same amount otherwise.
outcome<extent_result> extent(const region_view& region, const amount& a);

// The line zvk prints: "<packed_nbytes> <end_offset>", e.g. "770 0x402".
std::string extent_line(const extent_result& r);

// The reports of an unpack and a pack into a file or the standard stream:
//   "unpacked <nbytes> bytes (<k> blocks) from <off> into <file>"
//   "packed <data_nbytes> bytes into <packed_nbytes> bytes in <file>"
// with "standard output" for the standard stream.
std::string unpack_line(std::int64_t nbytes, std::int64_t offset, const std::string& out,
                        const front_end_names& names);
std::string pack_line(std::int64_t data_nbytes, std::int64_t packed_nbytes, const std::string& out,
                      const front_end_names& names);

// The report of an unpack whose bytes stay in memory (the page):
//   "unpacked <nbytes> bytes (<k> blocks) from <off>"
// followed by " to the end of the file" when everything from the offset was
// unpacked.
std::string unpacked_line(std::int64_t nbytes, std::int64_t offset, const amount& asked);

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
    // Blocks of the new data that differ from the old data unpacked at the
    // offset, block by block (a block the old data does not hold whole counts
    // as changed).
    std::int32_t changed_blocks = 0;
    // Blocks change, and not one block that stays the same holds a non-zero
    // byte: nothing shows that the old data begins at the offset (all-zero
    // blocks agree at any offset, one byte off too). insert_warning() words it.
    bool offset_doubtful = false;
    // The byte that follows the new packed blocks in the file once the patch
    // is written (the first fill byte, or the old byte there), when there is
    // one: the check unpacks the last block with it.
    std::optional<std::uint8_t> next_byte;
};

// Bytes of the game file from the offset that plan_insert() needs to see:
// the old data and the new packed data can each take 36 bytes a block, and
// one byte after them completes the last group. A front end that does not
// hold the whole game reads this much at the offset.
std::int64_t insert_region_nbytes(std::int64_t data_nbytes, const insert_options& options,
                                  std::int64_t offset, std::int64_t file_nbytes);

// Packs data[0 .. data_nbytes-1] and plans writing its packed blocks into the
// game file at game.offset. The old data there is measured for as many
// blocks as the new data has (or options.old_blocks); the new data must not be
// longer unless options.force. Before returning, the plan is checked by
// unpacking the bytes as they will stand in the file (the patch, then what
// follows it): they must give data back, zero-padded to whole blocks.
// Problems, in this order: offset_beyond_end; nothing_to_insert,
// old_blocks_below_one (job); too_many_old_blocks, new_data_too_large,
// packed_too_large (too_large); old_data_not_whole and new_data_longer (job,
// unless forced); past_end_of_file, last_block_cut_at_end (job);
// check_failed (internal).
outcome<insert_plan> plan_insert(const region_view& game, const std::uint8_t* data,
                                 std::int64_t data_nbytes, const insert_options& options);

// Applies a plan to the game file's bytes from `at` on, which hold
// bytes[0 .. nbytes-1] of the file from offset `at` (the whole file for at =
// 0): writes what of the patch falls there. The plan must come from
// plan_insert() for this file's content.
void apply_insert(std::uint8_t* bytes, std::int64_t nbytes, const insert_plan& plan,
                  std::int64_t at = 0);

// Blocks of the new data an insert in pieces packs and checks at a time
// (1 MiB of data): it holds about 5 MiB beside the data in one thread, and
// about 5 MiB more for each thread more, whatever the data's size.
inline constexpr std::int32_t insert_piece_blocks = 32768;

// plan_insert() over a game file read a window at a time (about
// max(4, 2 * threads + 1) * 36 * piece_blocks bytes each, each byte read about
// once), for a front end that does not hold the game: the same plan, but with
// an empty patch, which write_insert_patch() then makes a piece at a time.
// The old data is walked in turn and unpacked piece_blocks blocks at a time
// in up to `threads` threads, this one among them (one where the build has no
// threads). A read that fails gives window_unreadable (job), which says
// nothing more. Problems otherwise as plan_insert()'s, but check_failed comes
// from write_insert_patch().
outcome<insert_plan> plan_insert_in_pieces(const window_reader& read, std::int64_t offset,
                                           std::int64_t file_nbytes, const std::uint8_t* data,
                                           std::int64_t data_nbytes, const insert_options& options,
                                           std::int32_t piece_blocks = insert_piece_blocks,
                                           std::int32_t threads = 1);

// The length of the plan's patch, held or not: the new packed blocks, and the
// fill bytes when the plan fills.
std::int64_t insert_patch_nbytes(const insert_plan& plan);

// Makes the patch of a plan for this data (from plan_insert_in_pieces() or
// plan_insert()) piece_blocks blocks at a time, checks each piece by
// unpacking it as it will stand in the file, and hands the patch to
// write(bytes, nbytes) in order, the fill bytes after the blocks, all from
// this thread. Up to `threads` threads pack and check a batch of a piece each
// while the batch before is handed on (holding 2 * threads packed pieces and
// threads unpacked ones). Stops at the first write that returns false, and at
// the first piece that does not unpack to its data, before handing that piece
// on: check_failed (internal). Nothing otherwise, a write that stopped it
// included (its caller knows why).
using byte_sink = std::function<bool(const std::uint8_t* bytes, std::size_t nbytes)>;
std::optional<failure> write_insert_patch(const insert_plan& plan, const std::uint8_t* data,
                                          std::int64_t data_nbytes, const byte_sink& write,
                                          std::int32_t piece_blocks = insert_piece_blocks,
                                          std::int32_t threads = 1);

// The report zvk prints, e.g.
//   "inserted at 0x100: new 760 bytes, old 770 bytes, 10 bytes left over"
// with ", filled with 0xFF" appended when left-over bytes were filled, and
// "would insert" instead of "inserted" for a dry run.
std::string insert_report(const insert_plan& plan, bool dry_run);

// How many blocks the plan changes: "<c> of <n> blocks change", e.g.
// "12 of 64 blocks change"; "1 of 64 blocks changes", "1 of 1 block changes".
std::string insert_changes_line(const insert_plan& plan);

// The warning for a plan whose offset_doubtful is set (nothing otherwise):
// "<warning>not one block of the new data that holds a non-zero byte equals
// the old block at its place; <off> may not be where the old data begins"
std::optional<std::string> insert_warning(const insert_plan& plan, const front_end_names& names);

// The note of a dry run: "dry run: <file> was not changed".
std::string dry_run_line(const std::string& game, const front_end_names& names);

// ---- find ----------------------------------------------------------------------

struct find_options {
    std::int64_t min_blocks = 4;
    bool any_alignment = false;
    // The game is searched in windows that each hold this many starting
    // offsets (plus an overlap that no match can outgrow), so that a game file
    // of any size can be searched a window at a time. The matches do not
    // depend on it.
    std::int64_t window_nbytes = std::int64_t{64} << 20;
    // Threads that search windows at once, this one among them (1: this one
    // alone; a build without threads always searches alone). Each window
    // finds what it finds whatever the others hold, so the matches do not
    // depend on it either. Another thread's failure to start leaves its
    // windows to the others.
    std::int32_t threads = 1;
};

struct match {
    std::int64_t game_offset = 0;   // where the first matching packed block begins in the game
    std::int64_t first_block = 0;   // its index in the dump, counted from the dump's cutting point
    std::int64_t dump_offset = 0;   // its byte offset in the dump: cutting point + 32 * first_block
    std::int64_t blocks = 0;        // consecutive dump blocks that match
    std::int64_t packed_nbytes = 0; // packed bytes the match takes in the game
    // All-zero dump blocks at its start and at its end. Their packed form,
    // 00 00 00 00, reads the same from any four zero bytes of the game, so the
    // match may as well begin after the first ones and end before the last:
    // see shorter_reading().
    std::int64_t zero_blocks_before = 0;
    std::int64_t zero_blocks_after = 0;
};

// The match without its all-zero blocks at either end (the match itself when
// it has none): where the dump's data may begin and end in the game as well.
match shorter_reading(const match& m);

// The matches to read first: the longest one (by the blocks of its shorter
// reading; of equal ones, the first in the game, then in the dump), then each
// next-longest one whose shorter reading overlaps none of those before it in
// the game, so that two sets of the dump joined by a spurious run are both
// listed, and the runs that only overlap them are not.
std::vector<match> best_first(const std::vector<match>& matches);

// How far a window of the search reaches past its own starting offsets, on
// either side, for a dump of dump_nbytes bytes: as far as all of the dump's
// blocks packed, plus one byte. A window holds window_nbytes plus twice this.
std::int64_t find_overlap_nbytes(std::int64_t dump_nbytes);

// Looks for the dump's packed blocks in the game file (see zvkpack/find.h for
// how and what can be missed). An empty result is no failure (see
// no_match()). Problems: min_blocks_below_one, dump_without_block (job);
// dump_too_large (too_large).
outcome<std::vector<match>> find(const std::uint8_t* game, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options);

// The same search over a game file read a window at a time: read(offset,
// nbytes) gives the game's bytes from offset on (nbytes of them, or up to the
// end of the file), or nothing when it cannot, having said why itself; the
// search then fails with window_unreadable (job). At most one window is held
// at a time (window_nbytes plus 72 bytes per dump block).
outcome<std::vector<match>> find(const window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options);

// The same search in up to options.threads threads: read(thread, offset,
// nbytes) as above, for thread 0 .. threads-1, from several threads at once
// but for one thread index at a time; a view stays valid until the next read
// for its thread index. At most one window per thread is held at a time.
// Where reads fail in several threads, each may say why.
using thread_window_reader = std::function<std::optional<region_view>(
    std::int32_t thread, std::int64_t offset, std::int64_t nbytes)>;
outcome<std::vector<match>> find(const thread_window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options);

// The failure of a search that found nothing (problem nothing_found), worded
//   "no run of <k> or more blocks of <dump> was found packed in <game>"
// followed by "; try a smaller <min-blocks>" when k > 1 and
// " or <any-alignment>" (or "; try <any-alignment>" alone) without it.
failure no_match(const std::string& dump, const std::string& game, const find_options& options);

// The line zvk prints for a match: "<game_offset> <first_block> <blocks>",
// e.g. "0x100 0 64", and with any_alignment a fourth field, the dump offset:
// "0x124 1 63 0x20". A match with a shorter reading gives it after "or", in
// the same fields: "0x100 0 64 or 0x104 1 63".
std::string find_line(const match& m, bool any_alignment);

// Hex offset text as in every message: "0x5935E".
std::string hex_offset(std::int64_t offset);

} // namespace zvkpack::roundtrip

#endif
