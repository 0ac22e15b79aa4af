// Every text of the round trip: failures, reports and the lines a front end
// prints. The front end's option names come in as data.
#include "failures.h"

#include "zvkpack/format.h"
#include "zvkpack/picture.h"
#include "zvkpack/room.h"

#include <cinttypes>
#include <cstdio>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

// The 64-bit parameter lets the messages print sizes beyond 2147483647 in full, which several of
// them are about.
std::string num(std::int64_t n) {
    return std::to_string(n);
}

// "1 block", "2 blocks"
std::string count_of(std::int64_t n, const char* noun) {
    // Only exactly 1 takes the singular, so 0 gives "0 blocks". The plural is an "s" after the
    // whole phrase, so a noun must form its plural that way, as "whole block" does.
    return num(n) + " " + noun + (n == 1 ? "" : "s");
}

// An option or key with its value: "--tiles N", Python's "tiles=N", a
// manifest's "blocks = N".
std::string given_as_n(const std::string& argument) {
    const bool glued =
        argument.size() >= 2 && argument.back() == '=' && argument[argument.size() - 2] != ' ';
    return argument + (glued ? "N" : " N");
}

// Gives two digits whatever the value, high half first: for 0x0A, b >> 4 is 0 and b & 15 is 10,
// which index '0' and 'A'.
std::string byte_hex(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// A front end without a name for the standard streams leaves standard_stream empty. Without the
// first test an empty file name would then match it and be worded as a stream.
bool is_standard(const std::string& name, const front_end_names& names) {
    return !names.standard_stream.empty() && name == names.standard_stream;
}

// Control characters written as C writes them (\n, \t, \r, else \xHH), so
// that a name or an argument with a newline in it cannot split a message
// over two lines or move the cursor; everything else as it is.
std::string without_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x" + byte_hex(b).substr(2);
        }
    }
    return out;
}

// A file name between single quotes, controls shown as escapes. Built up in
// place: MinGW's GCC 12 at -O3 saw an overlapping copy of nearly 2^63 bytes
// in "'" + a string returned by value, and failed the Windows build
// (-Werror=restrict) once other messages here changed what it inlined.
std::string in_quotes(const std::string& name) {
    std::string quoted = "'";
    quoted += without_controls(name);
    quoted += "'";
    return quoted;
}

std::string output_named(const std::string& name, const front_end_names& names) {
    return is_standard(name, names) ? "standard output" : in_quotes(name);
}

// Starts with its own "; " because both messages about malformed offsets append it directly to
// their last word.
const char* const write_it_like = "; write it like 5935E, 0x5935E or $5935E";

// A build or an extract from a manifest: its only options are the
// manifest's keys, and it reads no standard stream.
bool of_a_manifest(const failure& f) {
    return f.of_manifest || !f.set_name.empty();
}

std::string too_few_whole_blocks(const failure& f) {
    const std::string at = hex_offset(f.offset);
    if (of_a_manifest(f))
        return "the packed data at " + at + " holds only " +
               count_of(f.whole_blocks, "whole block") + ", not " + num(f.count) +
               "; check the offset, or give the set at most blocks = " + num(f.whole_blocks);
    if (f.unit == amount::unit::bytes) {
        const std::string have = num(f.whole_blocks * block_nbytes);
        return "the packed data at " + at + " holds only " +
               count_of(f.whole_blocks, "whole block") + " (" + have + " bytes), not " +
               num(f.count) + " bytes; ask for at most " + have + " bytes";
    }
    return "the packed data at " + at + " holds only " + count_of(f.whole_blocks, "whole block") +
           ", not " + num(f.count) + "; ask for at most " + count_of(f.whole_blocks, "block");
}

std::string nothing_found(const failure& f, const front_end_names& names) {
    const bool fewer = f.count > 1;
    std::string s = "no run of " + num(f.count) + " or more blocks of " +
                    quoted_file(f.file, names) + " was found packed in " +
                    quoted_file(f.other_file, names);
    if (names.min_blocks.empty() || names.any_alignment.empty()) return s;
    if (fewer) s += "; try a smaller " + names.min_blocks;
    if (!f.any_alignment) s += (fewer ? " or " : "; try ") + names.any_alignment;
    return s;
}

// An empty f.file means there is no file to speak of. Otherwise the text adds what became of it,
// so that the user does not take the lost report for a lost result; f.changed picks between a
// changed file and a written one.
std::string report_lost(const failure& f, const front_end_names& names) {
    std::string s = "cannot write the report to standard output";
    if (!f.file.empty())
        s += "; " + quoted_file(f.file, names) +
             (f.changed ? " was changed all the same" : " was written");
    return s;
}

std::string pixel(const failure& f) {
    return "the pixel at x " + num(f.x) + ", y " + num(f.y);
}

bool narrow_colour(const std::uint16_t (&c)[4]) {
    return c[0] % 257 == 0 && c[1] % 257 == 0 && c[2] % 257 == 0 && c[3] % 257 == 0;
}

// "128 of 255", or of 65535 where 8 bits do not hold the colour.
std::string alpha_words(const std::uint16_t (&c)[4]) {
    const bool narrow = narrow_colour(c);
    return num(c[3] / (narrow ? 257 : 1)) + " of " + (narrow ? "255" : "65535");
}

// #RRGGBB where 8 bits a channel hold the colour and it is opaque; else
// with its alpha and, where 8 bits do not hold it, 16 bits a channel.
std::string colour_words(const std::uint16_t (&c)[4]) {
    static const char digits[] = "0123456789ABCDEF";
    const bool narrow = narrow_colour(c);
    const unsigned step = narrow ? 257 : 1;
    const int hex_digits = narrow ? 2 : 4;
    std::string s = "#";
    for (int k = 0; k < 3; k++)
        for (int d = hex_digits - 1; d >= 0; d--) s += digits[(c[k] / step >> (4 * d)) & 15];
    if (c[3] != 65535) s += " with alpha " + alpha_words(c);
    if (!narrow) s += " (16 bits a channel)";
    return s;
}

std::string places(const std::vector<std::int64_t>& entries) {
    std::string s;
    for (const std::int64_t e : entries) s += (s.empty() ? "" : ", ") + num(e);
    return s;
}

std::string picture_size(const failure& f) {
    return "the picture is " + num(f.width) + " x " + num(f.height) + " pixels";
}

std::string palette_too_short(const failure& f) {
    if (f.nbytes == 0)
        return "the palette holds " + count_of(f.count, "colour") +
               ", fewer than the 16 of a sheet";
    std::string s = "the palette holds " + count_of(f.count, "colour") +
                    "; 16 colours from colour " + num(f.nbytes) + " on need " + num(f.nbytes + 16);
    if (f.count >= 16) s += "; choose a first colour of at most " + num(f.count - 16);
    return s;
}

std::string bad_layout_text(const failure& f) {
    const std::string why =
        f.culprit.empty() ? "it gives no " + f.argument : "'" + f.culprit + "' is wrong";
    return "the picture's zvkpack text chunk '" + f.text + "' is not a layout (" + why +
           "); write it like 'offset=0x100;blocks=64;columns=16;nibbles=high', or remove it";
}

std::string jasc_line_bad(const failure& f) {
    const char* what = f.line == 2   ? "the version 0100"
                       : f.line == 3 ? "a count of colours"
                                     : "a colour; a colour is three numbers from 0 to 255";
    return "line " + num(f.line) + " of the JASC-PAL palette is not " + what + ": '" + f.text + "'";
}

} // namespace

std::string quoted_file(const std::string& name, const front_end_names& names) {
    return is_standard(name, names) ? "standard input" : in_quotes(name);
}

namespace {

std::string problem_words(const failure& f, const front_end_names& names);

bool is_manifest_problem(problem p) {
    return p >= problem::manifest_not_toml && p <= problem::manifest_same_name;
}

std::string checksum_words(const failure& f, const front_end_names& names) {
    const std::string file = quoted_file(f.file, names);
    switch (f.what) {
    case problem::patch_wrong_base:
        return file + " is for a file with CRC32 " + f.text + "; " +
               quoted_file(f.other_file, names) + " has " + f.culprit +
               ": it is not the file the patch was made for";
    case problem::patch_wrong_result:
        return "the result of " + file + " has CRC32 " + f.culprit + ", not " + f.text +
               " as the patch says; nothing was written";
    default:
        return file + " is damaged: it has CRC32 " + f.culprit + ", not " + f.text + " as it says";
    }
}

} // namespace

const front_end_names& zvk_names() {
    // Built in place: assigning the strings one by one trips a false
    // -Wrestrict warning of GCC 12 at -O3.
    static const front_end_names zvk{"--force",
                                     "--old-blocks",
                                     "--min-blocks",
                                     "--any-alignment",
                                     "--blocks",
                                     "--bytes",
                                     "-",
                                     "the palette given",
                                     "use --by-index to read its indices as they are",
                                     "zvk build and a manifest",
                                     "warning: ",
                                     ""};
    return zvk;
}

namespace {

// What a build or an extract offers in place of a front end's options,
// whichever front end ran it: the manifest's keys. It has nothing that skips
// the fit check, and no standard streams.
front_end_names manifest_keys(const front_end_names& front_end) {
    front_end_names keys = front_end;
    keys.force.clear();
    keys.old_blocks = "blocks =";
    keys.min_blocks.clear();
    keys.any_alignment.clear();
    keys.blocks.clear();
    keys.bytes.clear();
    keys.standard_stream.clear();
    keys.by_index = "give the set by_index = true to read its indices as they are";
    return keys;
}

// The job a file was being changed by.
const char* changing_job(const failure& f) {
    return of_a_manifest(f) ? "the build" : "the insert";
}

// The way to give standard input instead of a file, where the front end has
// one and the file's argument takes it.
std::string or_standard_input(const failure& f, const front_end_names& names) {
    if (names.standard_stream.empty() || !f.standard_input_taken) return "";
    return ", or '" + names.standard_stream + "' for standard input";
}

} // namespace

std::string message(const failure& f, const front_end_names& names) {
    // What was typed is quoted as names are (file names are, in quoted_file).
    failure shown = f;
    shown.text = without_controls(f.text);
    shown.culprit = without_controls(f.culprit);
    shown.argument = without_controls(f.argument);
    shown.set_name = without_controls(f.set_name);
    if (is_manifest_problem(f.what))
        return quoted_file(f.file, names) + " line " + num(f.line) + ": " +
               problem_words(shown, names);
    if (!of_a_manifest(f)) return problem_words(shown, names);
    const front_end_names keys = manifest_keys(names);
    if (shown.set_name.empty()) return problem_words(shown, keys);
    return "set '" + shown.set_name + "': " + problem_words(shown, keys);
}

namespace {

std::string problem_words(const failure& f, const front_end_names& names) {
    const std::string at = hex_offset(f.offset);
    const std::string file = quoted_file(f.file, names);
    switch (f.what) {
    case problem::offset_without_digits:
        return "offset '" + f.text + "' has no hex digits" + write_it_like;
    case problem::offset_not_hex:
        return "offset '" + f.text + "' is not a hex number ('" + f.culprit +
               "' is not a hex digit)" + write_it_like;
    case problem::offset_too_large:
        return "offset '" + f.text + "' is too large";
    case problem::count_not_decimal:
        return f.argument + " '" + f.text + "' is not a decimal count; write it like 64";
    case problem::count_too_large:
        return f.argument + " '" + f.text + "' is too large";
    case problem::count_below_minimum:
        return f.argument + " must be at least " + num(f.count);
    case problem::count_past_limit:
        return f.argument + " '" + f.text + "' is more than the format can hold; give at most " +
               num(f.count);
    case problem::empty_name:
        if (names.standard_stream.empty())
            return f.argument + " '' names no file; give a file name";
        return f.argument + " '' names no file; give a file name, or '" + names.standard_stream +
               "' for standard output";
    case problem::not_a_byte:
        return f.argument + " '" + f.text + "' is not a byte value; write it like 0, 255 or 0xFF";
    case problem::byte_out_of_range:
        return f.argument + num(f.count) + " is not a byte; give a number from 0 to 255";
    case problem::offset_beyond_end:
        return "offset " + at + " is beyond the end of the file (" + num(f.file_nbytes) + " bytes)";
    case problem::negative_count:
        return "the count must not be negative";
    case problem::too_many_blocks:
        return num(f.count) + " blocks are more than 2147483647 bytes; ask for at most " +
               num(max_blocks) + " blocks";
    case problem::too_many_bytes:
        return num(f.count) + " bytes are more than 2147483647; ask for at most " + num(max_bytes) +
               " bytes";
    case problem::rest_too_large:
        return "the data from " + at + " to the end of the file is " + num(f.nbytes) +
               " bytes, more than 2147483647; unpack a part of it with a block or byte count";
    case problem::unpacked_too_large:
        return "unpacking the data from " + at +
               " to the end of the file would give more than 2147483647 bytes; unpack a part of "
               "it with a block or byte count";
    case problem::too_few_whole_blocks:
        return too_few_whole_blocks(f);
    case problem::no_whole_block:
        return "the packed data at " + at + " holds no whole block; check the offset";
    case problem::may_take_too_much:
        return "the packed data of " + num(f.count) + " blocks at " + at +
               " may take more than 2147483647 bytes; ask for fewer blocks";
    case problem::nothing_to_measure:
        if (names.blocks.empty() || names.bytes.empty())
            return "give a block or byte count to measure";
        return "extent needs " + names.blocks + " N or " + names.bytes + " N";
    case problem::two_amounts:
        return "give " + f.argument + " or " + f.text + ", not both";
    case problem::no_memory:
        return "not enough memory for the result (" + num(f.nbytes) + " bytes)";
    case problem::data_too_large:
        return "the data to pack is " + num(f.nbytes) + " bytes, more than 2147483647";
    case problem::packed_too_large:
        return "packing " + num(f.nbytes) + " bytes would give more than 2147483647 bytes";
    case problem::nothing_to_insert:
        return "the new data is empty; there is nothing to insert";
    case problem::old_blocks_below_one:
        return "the old block count must be at least 1";
    case problem::new_data_too_large:
        return "the new data is " + num(f.nbytes) + " bytes, more than 2147483647";
    case problem::too_many_old_blocks:
        return num(f.count) + " old blocks are more than 2147483647 bytes; give at most " +
               num(max_blocks);
    case problem::old_data_not_whole:
        return "the old packed data at " + at + " holds only " +
               count_of(f.whole_blocks, "whole block") + ", not " + num(f.count) +
               (names.force.empty()
                    ? "; check the offset, or give the old block count with " +
                          given_as_n(names.old_blocks)
                    : "; check the offset, give the old block count with " + names.old_blocks +
                          ", or use " + names.force + " to write anyway");
    case problem::new_data_longer:
        if (names.force.empty())
            return "the new packed data is " + num(f.new_nbytes) + " bytes, " + num(f.over_nbytes) +
                   " more than the " + num(f.old_nbytes) + " bytes of the old data at " + at +
                   "; make the new data pack smaller";
        return "the new packed data is " + num(f.new_nbytes) + " bytes, " + num(f.over_nbytes) +
               " more than the " + num(f.old_nbytes) + " bytes of the old data at " + at +
               "; with " + names.force + ", " + count_of(f.over_nbytes, "byte") +
               " past the old data, up to " + hex_offset(f.offset + f.new_nbytes - 1) +
               ", would be overwritten: make the new data pack smaller, or move it to free "
               "space with " +
               names.move;
    case problem::past_end_of_file:
        return "the new packed data (" + num(f.new_nbytes) + " bytes at " + at + ") would run " +
               num(f.over_nbytes) + " bytes past the end of the file (" + num(f.file_nbytes) +
               " bytes); choose another offset";
    case problem::last_block_cut_at_end:
        return "the new packed data would end at the end of the file, where its last block "
               "cannot be unpacked whole; it needs one more byte after it";
    case problem::check_failed:
        return "internal error: the packed data does not unpack to the new data again; nothing "
               "was written";
    case problem::min_blocks_below_one:
        return "the least number of blocks in a match must be at least 1";
    case problem::dump_without_block:
        return "the dump holds no whole 32-byte block; there is nothing to look for";
    case problem::dump_too_large:
        return "the dump is " + num(f.nbytes) + " bytes, too large to search for";
    case problem::window_unreadable:
        // The reader has already said why, in its front end's words: a second
        // line would only repeat it.
        return "";
    case problem::nothing_found:
        return nothing_found(f, names);
    case problem::cannot_open:
        return "cannot open " + file + "; check that it exists, is a file and that you may read it";
    case problem::cannot_read:
        // Standard input was asked for already: the advice of a name fits a
        // file alone.
        if (is_standard(f.file, names)) return "cannot read standard input";
        return "cannot read " + file + "; give a regular file" + or_standard_input(f, names);
    case problem::not_its_length:
        return "cannot read " + file +
               ": reading it does not give the length it reports (a device, a /proc or /sys "
               "file, or a file that changed while being read); give a regular file" +
               or_standard_input(f, names);
    case problem::standard_too_large:
        return "standard input holds more than " + num(f.count) +
               " bytes, more than the format can take";
    case problem::file_too_large:
        return file + " is too large to read";
    case problem::offset_past_file:
        return "the offset is beyond the end of " + file;
    case problem::no_memory_to_read:
        return "not enough memory to read " + file;
    case problem::out_of_memory:
        return "not enough memory to finish; no output was left half-written";
    case problem::cannot_write_out:
        if (is_standard(f.file, names)) return "cannot write to standard output";
        return "cannot write " + file + " (disk full, or a file-size limit?); nothing was written";
    case problem::cannot_create:
        return "cannot create " + file +
               "; check that its directory exists and that you may write there";
    case problem::not_a_regular_file:
        return "cannot write " + file +
               ": it is not a regular file (a device, FIFO or socket); give the name of a file";
    case problem::owner_not_kept:
        return "the owner or group of " + file +
               " could not be kept (only root may give a file away); it now belongs to you";
    case problem::other_hard_links:
        return file + " has " + count_of(f.count, "other hard link") +
               "; the new content goes to this name alone, " +
               (f.count == 1 ? "the other keeps" : "the others keep") + " the old content";
    case problem::changed_meanwhile:
        return file + " was changed by another program while " + changing_job(f) +
               " worked on it; " + changing_job(f) + " left it as that program did: run " +
               changing_job(f) + " again";
    case problem::not_flushed:
        return file +
               " was changed, but the flush of its directory to disk could not be confirmed; a "
               "power cut now could still bring the old content back";
    case problem::read_only_game:
        return file + " is read-only; make it writable first if it is to be changed";
    case problem::cannot_replace:
        return "cannot replace " + file +
               "; check that you may write it and its directory; it was not changed";
    case problem::cannot_write_new:
        return "cannot write the new " + file +
               " (disk full, or a file-size limit?); it was not changed";
    case problem::too_many_files:
        return "cannot open " + file +
               ": too many files are open (raise the limit, ulimit -n); nothing was changed";
    case problem::changed_while_read:
        return file +
               " was changed by another program while it was read; nothing was written: run it "
               "again";
    case problem::disk_error:
        return "cannot write " + file + ": the disk reported an error (EIO); nothing was written";
    case problem::disk_error_new:
        return "cannot write the new " + file +
               ": the disk reported an error (EIO); it was not changed";
    case problem::game_mounted_over:
        return "cannot replace " + file +
               ": it is a mount point (a file mounted over it), which cannot be renamed over; "
               "insert into the file mounted there instead; it was not changed";
    case problem::report_lost:
        return report_lost(f, names);
    case problem::game_is_standard:
        return "GAME cannot be '" + names.standard_stream + "': it is replaced by its new content";
    case problem::both_standard:
        return "GAME and DUMP cannot both be '" + names.standard_stream + "'";
    case problem::standard_not_taken:
        return f.argument + " cannot be '" + names.standard_stream +
               "': it is read from its file alone; give its name (for a file named '" +
               names.standard_stream + "', give ./" + names.standard_stream + ")";
    case problem::picture_too_large:
        return picture_size(f) +
               ", more than the 67108864 pixels a sheet of tiles can have; give a picture of the "
               "tiles unpacked";
    case problem::picture_not_in_tiles:
        return picture_size(f) +
               "; its width and height must be multiples of 8, as a tile is 8 x 8 pixels";
    case problem::picture_count_unknown:
        return "the picture has no zvkpack text chunk to say how many of its " +
               count_of(f.count, "cell") + " are tiles, and " +
               (f.entries.size() == 1 && f.entries[0] == 1
                    ? std::string("its last cell is")
                    : "its last " + count_of(f.entries.empty() ? 0 : f.entries[0], "cell") +
                          " are") +
               " blank: give the count of tiles with " + given_as_n(f.argument);
    case problem::picture_size_mismatch:
        return picture_size(f) + ", but the sheet of " + count_of(f.count, "tile") + ", " +
               num(f.columns) + " a row, is " + num(f.sheet_width) + " x " + num(f.sheet_height) +
               " pixels; " +
               (f.argument.empty()
                    ? "give the picture at that size, not scaled or cropped"
                    : "it has no zvkpack text chunk to say its layout: give its tiles a row with " +
                          given_as_n(f.argument) + ", or the picture at that size");
    case problem::bad_layout_text:
        return bad_layout_text(f);
    case problem::index_out_of_range:
        return pixel(f) + " has index " + num(f.entry) +
               "; a tile pixel has one of the 16 indices 0 to 15";
    case problem::entry_not_in_palette:
        return pixel(f) + " has entry " + num(f.entry) + " of the picture's palette, " +
               colour_words(f.colour) + ", which is not in " + names.palette +
               "; paint with its colours only, or " + names.by_index;
    case problem::entry_twice_in_palette:
        return pixel(f) + " has entry " + num(f.entry) + " of the picture's palette, " +
               colour_words(f.colour) + ", which stands more than once in " + names.palette +
               " (indices " + places(f.entries) +
               "), so its index is ambiguous; make those colours differ, or " + names.by_index;
    case problem::pixel_not_opaque:
        return pixel(f) +
               (f.colour[3] == 0 ? " is transparent"
                                 : " is partly transparent (alpha " + alpha_words(f.colour) + ")") +
               "; tile pixels must be opaque: paint it with a colour of " + names.palette;
    case problem::colour_not_in_palette:
        return pixel(f) + " has the colour " + colour_words(f.colour) + ", which is not in " +
               names.palette +
               "; paint with its colours only, or save the picture as an indexed PNG";
    case problem::layout_differs:
        return f.text;
    case problem::palette_reordered:
        return "the picture's palette is in another order; its colours were matched to " +
               names.palette;
    case problem::colour_twice_in_palette:
        return pixel(f) + " has the colour " + colour_words(f.colour) +
               ", which stands more than once in " + names.palette + " (indices " +
               places(f.entries) +
               "), so its index is ambiguous; save the picture as an indexed PNG, or make those "
               "colours differ";
    case problem::palette_too_short:
        return palette_too_short(f);
    case problem::palette_text_unknown:
        return "the palette file is text, but neither a GIMP palette, a JASC-PAL palette nor "
               "#RRGGBB colours one a line";
    case problem::hex_line_bad:
        return "line " + num(f.line) + " of the palette is not a colour: '" + f.text +
               "'; write one colour a line, like #1F8A3C";
    case problem::gimp_line_bad:
        return "line " + num(f.line) + " of the GIMP palette is not a colour: '" + f.text +
               "'; a colour is three numbers from 0 to 255 and a name";
    case problem::jasc_line_bad:
        return jasc_line_bad(f);
    case problem::jasc_count_mismatch:
        return "line 3 of the JASC-PAL palette says " + count_of(f.count, "colour") + ", but " +
               num(f.line) + (f.line == 1 ? " follows" : " follow");
    case problem::palette_empty:
        return "the palette file holds no colour";
    case problem::palette_rgb_length:
        return "the raw RGB palette is " + num(f.nbytes) +
               " bytes, not a multiple of 3 (3 bytes a colour)";
    case problem::palette_past_end:
        return "the 16 colours at " + at + " take 32 bytes, past the end of the file (" +
               num(f.file_nbytes) + " bytes)";
    case problem::no_tiles:
        return "the data is empty; there is no tile to make a picture of";
    case problem::not_a_nibble_order:
        return f.argument + " '" + f.text + "' must be high or low";
    case problem::not_a_palette_format:
        return f.argument + " '" + f.text + "' must be hex, gpl, jasc, rgb or words";
    case problem::not_a_sprite_size:
        return f.argument + " '" + f.text +
               "' is not a sprite size; give its width and height in pixels, multiples of 8 up "
               "to 1024, like 16x16";
    case problem::not_a_sprite_order:
        return f.argument + " '" + f.text + "' must be row or column";
    case problem::columns_split_sprite:
        return f.argument + " " + num(f.columns) + " is not a whole number of sprites " +
               num(f.width) + " pixels wide; give a multiple of " + num(f.width / 8) + " tiles";
    case problem::png_not_built:
        return "this build of zvkpack reads and writes no PNG pictures (it was built without "
               "libspng); give the tiles as a .bin file";
    case problem::png_unreadable:
        return "the PNG picture cannot be read (" + f.text + "); save it again as a PNG";
    case problem::png_taken_as_bytes:
        if (f.argument.empty())
            return "the new data is a PNG picture, not tiles: " + names.read_picture;
        return file + " is a PNG picture, but its name does not say so: give " + f.argument +
               " png to read its tiles, or " + f.argument + " bin to take its bytes as they are";
    case problem::manifest_not_toml:
        return f.text;
    case problem::manifest_key_missing:
        return f.argument + " is missing";
    case problem::manifest_key_unknown:
        return "unknown key " + f.argument;
    case problem::manifest_wrong_type:
        return f.argument + " must be a TOML " + f.text;
    case problem::manifest_out_of_range:
        return f.argument + " must be from " + num(f.count) + " to " + num(f.nbytes);
    case problem::manifest_bad_range:
        return f.argument + " must hold pairs [start, end] with start before end";
    case problem::manifest_bad_format:
        return f.argument + " must be le16, le24, le32, be16, be24 or be32";
    case problem::manifest_bad_sha1:
        return f.argument + " must be 40 hex digits";
    case problem::manifest_bad_nibbles:
        return f.argument + " must be high or low";
    case problem::manifest_both_keys:
        return "give " + f.argument + " or " + f.text + ", not both";
    case problem::manifest_same_name:
        return "a set named '" + f.text + "' is at line " + num(f.count) + " already";
    case problem::base_sha1_differs:
        return file + " has SHA-1 " + f.culprit + ", not " + f.text +
               " as the manifest says; it is not the game the manifest was written for";
    case problem::free_past_end:
        return "the free space from " + at + " to " + hex_offset(f.nbytes - 1) +
               " reaches past the end of the base (" + num(f.file_nbytes) + " bytes)";
    case problem::free_not_fill:
        return "the free space at " + at + " holds " +
               byte_hex(static_cast<std::uint8_t>(f.count)) + ", not the fill " +
               byte_hex(static_cast<std::uint8_t>(f.nbytes)) + "; free space must hold the fill";
    case problem::free_overlaps_set:
        return "its old packed data at " + at + " overlaps the free space from " +
               hex_offset(f.nbytes);
    case problem::pointer_past_end:
        return "its pointer at " + at + " reaches past the end of the game (" + num(f.file_nbytes) +
               " bytes)";
    case problem::pointer_too_narrow:
        return "its pointer at " + at + " (" + f.text + ") cannot hold " + hex_offset(f.count);
    case problem::cannot_place:
        return "its new packed data (" + num(f.new_nbytes) + " bytes) is longer than the old (" +
               num(f.old_nbytes) + " bytes at " + at +
               ") and no free space left takes it (the largest free place has " + num(f.nbytes) +
               " bytes); name more free space";
    case problem::set_needs_blocks:
        return "give its blocks to extract it";
    case problem::patch_unknown:
        return file + " is neither a BPS nor an IPS patch";
    case problem::patch_cut:
        return file + " is cut short; it is not a whole patch";
    case problem::patch_damaged:
        return file + " is damaged: it reads or writes outside the files";
    case problem::patch_too_large:
        return file + " gives a result of " + num(f.nbytes) + " bytes, more than 2147483647";
    case problem::patch_wrong_size:
        return file + " is for a file of " + num(f.count) + " bytes; " +
               quoted_file(f.other_file, names) + " has " + num(f.nbytes);
    case problem::patch_wrong_base:
    case problem::patch_wrong_result:
    case problem::patch_bad_checksum:
        return checksum_words(f, names);
    case problem::ips_after_end:
        return file + " is damaged: it goes on for " + count_of(f.count, "byte") +
               " after its end (EOF), where an IPS patch stops or gives the 3-byte size to cut "
               "the result to";
    case problem::ips_too_far:
        return "an IPS patch cannot reach " + at +
               ": its offsets end at 0xFFFFFF; make a BPS patch";
    case problem::ips_cannot_shrink:
        return "an IPS patch cannot make a file shorter (" + num(f.count) + " to " + num(f.nbytes) +
               " bytes); make a BPS patch";
    case problem::not_a_patch_name:
        return f.argument + " '" + f.text + "' must end in .bps or .ips";
    case problem::not_a_patch_format:
        return f.argument + " '" + f.text + "' is no patch format; give 'bps' or 'ips'";
    }
    return "";
}

} // namespace

std::string hex_offset(std::int64_t offset) {
    // Formatted into a fixed buffer: building the text by string concatenation
    // trips a false -Wrestrict warning of GCC 12 at -O3.
    const bool negative = offset < 0;
    // Negates in unsigned arithmetic, since -offset would overflow for the smallest 64-bit value.
    // For -16 the cast gives 2^64 - 16, and 0 minus that wraps round to 16, printed as "-0x10".
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    // The longest text is a sign, "0x", 16 digits and the ending null: 20 characters, so nothing
    // is cut off.
    char text[24];
    std::snprintf(text, sizeof text, "%s0x%" PRIX64, negative ? "-" : "", magnitude);
    return text;
}

// Two bare fields split by a space, the size in decimal and the end offset in hex, such as "100
// 0x64".
std::string extent_line(const extent_result& r) {
    return num(r.packed_nbytes) + " " + hex_offset(r.end_offset);
}

std::string unpack_line(std::int64_t nbytes, std::int64_t offset, const std::string& out,
                        const front_end_names& names) {
    // Rounds up so that a partly filled last block counts: with 32-byte blocks, 40 bytes give (40
    // + 31) / 32 = 2, and 0 bytes give 0.
    return "unpacked " + num(nbytes) + " bytes (" +
           count_of((nbytes + block_nbytes - 1) / block_nbytes, "block") + ") from " +
           hex_offset(offset) + " into " + output_named(out, names);
}

std::string unpacked_line(std::int64_t nbytes, std::int64_t offset, const amount& asked) {
    return "unpacked " + num(nbytes) + " bytes (" +
           count_of((nbytes + block_nbytes - 1) / block_nbytes, "block") + ") from " +
           hex_offset(offset) +
           (asked.what == amount::unit::everything ? " to the end of the file" : "");
}

std::string pack_line(std::int64_t data_nbytes, std::int64_t packed_nbytes, const std::string& out,
                      const front_end_names& names) {
    return "packed " + num(data_nbytes) + " bytes into " + num(packed_nbytes) + " bytes in " +
           output_named(out, names);
}

// A dry run differs only in the verb; the numbers come from the same plan either way.
std::string insert_report(const insert_plan& plan, bool dry_run) {
    std::string s = std::string(dry_run ? "would insert" : "inserted") + " at " +
                    hex_offset(plan.offset) + ": new " + num(plan.new_nbytes) + " bytes, old " +
                    num(plan.old_nbytes) + " bytes, " + num(plan.left_over) + " bytes left over";
    // A fill byte may be set although the new data leaves no room over. Nothing is filled then, so
    // the text stays silent about it.
    if (plan.fill && plan.left_over > 0) s += ", filled with " + byte_hex(*plan.fill);
    return s;
}

std::string room_line(const insert_fit& fit) {
    if (fit.new_nbytes > fit.old_nbytes)
        return count_of(fit.new_nbytes - fit.old_nbytes, "byte") + " too many";
    return num(fit.new_nbytes) + " of " + num(fit.old_nbytes) + " bytes, " +
           num(fit.old_nbytes - fit.new_nbytes) + " left";
}

std::string costly_tile_line(const costly_tile& t) {
    std::string s = "tile " + num(t.tile) + ": " + count_of(t.packed_nbytes, "byte") + "; ";
    if (!t.simpler) return s + "fewer colours save nothing";
    return s + "the same tile in " + count_of(t.simpler->colours, "colour") + ": " +
           num(t.simpler->packed_nbytes);
}

std::string insert_changes_line(const insert_plan& plan) {
    // The noun follows the total and the verb the changed blocks, which gives "1 of 5 blocks
    // changes" and "2 of 5 blocks change".
    return num(plan.changed_blocks) + " of " + count_of(plan.blocks, "block") +
           (plan.changed_blocks == 1 ? " changes" : " change");
}

std::optional<std::string> insert_warning(const insert_plan& plan, const front_end_names& names) {
    if (!plan.offset_doubtful) return std::nullopt;
    return names.warning +
           "not one block of the new data that holds a non-zero byte equals the old "
           "block at its place; " +
           hex_offset(plan.offset) + " may not be where the old data begins";
}

std::string dry_run_line(const std::string& game, const front_end_names& names) {
    return "dry run: " + quoted_file(game, names) + " was not changed";
}

// The order of the names matters: nothing_found says that blocks of file were not found in
// other_file. The two options are copied because they decide which advice it gives.
failure no_match(const std::string& dump, const std::string& game, const find_options& options) {
    failure f = job(problem::nothing_found);
    f.file = dump;
    f.other_file = game;
    f.count = options.min_blocks;
    f.any_alignment = options.any_alignment;
    return f;
}

namespace {

std::string find_fields(const match& m, bool any_alignment) {
    std::string s = hex_offset(m.game_offset) + " " + num(m.first_block) + " " + num(m.blocks);
    if (any_alignment) {
        s += ' ';
        s += hex_offset(m.dump_offset);
    }
    return s;
}

} // namespace

std::string find_line(const match& m, bool any_alignment) {
    std::string s = find_fields(m, any_alignment);
    if (m.zero_blocks_before + m.zero_blocks_after != 0)
        s += " or " + find_fields(shorter_reading(m), any_alignment);
    return s;
}

std::string palette_line(std::int64_t offset, const std::string& out,
                         const front_end_names& names) {
    return "wrote the 16 colours at " + hex_offset(offset) + " into " + output_named(out, names);
}

std::optional<std::string> reading_note(const picture_tiles& read, const front_end_names& names) {
    if (read.reading != palette_reading::reordered_by_colour) return std::nullopt;
    failure note;
    note.what = problem::palette_reordered;
    return message(note, names);
}

namespace {

std::string arrangement_words(const arrangement& a) {
    return sprite_size_text(a) + " sprites, " + sprite_order_name(a.order) + " order";
}

} // namespace

std::vector<std::string> layout_warnings(const sheet_layout& saved,
                                         std::optional<std::int64_t> offset, nibble_order nibbles,
                                         const front_end_names&,
                                         std::optional<arrangement> arrange) {
    std::vector<std::string> lines;
    if (arrange && saved.arrange != *arrange)
        lines.push_back("the picture was saved in " + arrangement_words(saved.arrange) +
                        ", but is read in " + arrangement_words(*arrange));
    if (saved.nibbles != nibbles)
        lines.push_back(std::string("the picture was saved with the ") +
                        nibble_order_name(saved.nibbles) +
                        " nibble as the left pixel, but is read with the " +
                        nibble_order_name(nibbles) + " one");
    if (saved.offset && offset && *saved.offset != *offset)
        lines.push_back("the picture was saved from the tiles at " + hex_offset(*saved.offset) +
                        ", not from " + hex_offset(*offset));
    return lines;
}

} // namespace zvkpack::roundtrip
