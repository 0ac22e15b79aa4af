// Every text of the round trip: failures, reports and the lines a front end
// prints. The front end's option names come in as data.
#include "failures.h"

#include "zvkpack/format.h"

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

// The counterpart of quoted_file for places that are written to: the same stream name means
// standard output here and standard input there.
std::string output_named(const std::string& name, const front_end_names& names) {
    return is_standard(name, names) ? "standard output" : "'" + name + "'";
}

// Starts with its own "; " because both messages about malformed offsets append it directly to
// their last word.
const char* const write_it_like = "; write it like 5935E, 0x5935E or $5935E";

// Answers in the unit of the request, as f.count holds bytes or blocks depending on f.unit. With
// 32-byte blocks, 3 whole blocks and 100 bytes asked for, have is "96", so the advice is to ask
// for at most 96 bytes.
std::string too_few_whole_blocks(const failure& f) {
    const std::string at = hex_offset(f.offset);
    if (f.unit == amount::unit::bytes) {
        const std::string have = num(f.whole_blocks * block_nbytes);
        return "the packed data at " + at + " holds only " +
               count_of(f.whole_blocks, "whole block") + " (" + have + " bytes), not " +
               num(f.count) + " bytes; ask for at most " + have + " bytes";
    }
    return "the packed data at " + at + " holds only " + count_of(f.whole_blocks, "whole block") +
           ", not " + num(f.count) + "; ask for at most " + count_of(f.whole_blocks, "block");
}

// Expects the dump in f.file and the game in f.other_file, as no_match fills them in. Advice is
// added only where the search can still be widened: a minimum of 1 cannot go lower, and
// any_alignment may be on already. With both exhausted, the sentence ends without advice.
std::string nothing_found(const failure& f, const front_end_names& names) {
    const bool fewer = f.count > 1;
    std::string s = "no run of " + num(f.count) + " or more blocks of " +
                    quoted_file(f.file, names) + " was found packed in " +
                    quoted_file(f.other_file, names);
    if (fewer) s += "; try a smaller " + names.min_blocks;
    // Continues the advice with " or " if the line above has begun it, and otherwise opens it. A
    // count of 4 gives "; try a smaller ... or ...", a count of 1 just "; try ...".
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

} // namespace

// Names other than the standard stream's go between single quotes as they are, with nothing
// escaped.
std::string quoted_file(const std::string& name, const front_end_names& names) {
    return is_standard(name, names) ? "standard input" : "'" + name + "'";
}

// Turns a failure into one sentence without a line end. Which fields count, and what they mean,
// depends on f.what, so code that creates a failure has to fill in the fields its case reads
// below.
std::string message(const failure& f, const front_end_names& names) {
    // Both texts are made before the switch, also for problems that use neither, so f.offset and
    // f.file must hold valid values in every failure.
    const std::string at = hex_offset(f.offset);
    const std::string file = quoted_file(f.file, names);
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new problem that has no text yet.
    switch (f.what) {
    case problem::offset_without_digits:
        return "offset '" + f.text + "' has no hex digits" + write_it_like;
    case problem::offset_not_hex:
        // f.text is the whole argument as typed, while f.culprit is the part of it that is not a
        // hex digit.
        return "offset '" + f.text + "' is not a hex number ('" + f.culprit +
               "' is not a hex digit)" + write_it_like;
    case problem::offset_too_large:
        return "offset '" + f.text + "' is too large";
    case problem::count_not_decimal:
        return f.argument + " '" + f.text + "' is not a decimal count; write it like 64";
    case problem::count_too_large:
        return f.argument + " '" + f.text + "' is too large";
    case problem::count_below_minimum:
        // f.count is the limit here and in count_past_limit, not the number the user gave; in
        // too_many_blocks and too_many_bytes it is the number asked for.
        return f.argument + " must be at least " + num(f.count);
    case problem::count_past_limit:
        return f.argument + " '" + f.text + "' is more than the format can hold; give at most " +
               num(f.count);
    case problem::empty_name:
        return f.argument + " '' names no file; give a file name, or '" + names.standard_stream +
               "' for standard output";
    case problem::not_a_byte:
        return f.argument + " '" + f.text + "' is not a byte value; write it like 0, 255 or 0xFF";
    case problem::offset_beyond_end:
        return "offset " + at + " is beyond the end of the file (" + num(f.file_nbytes) + " bytes)";
    case problem::negative_count:
        return "the count must not be negative";
    case problem::too_many_blocks:
        // The limit is one of bytes but the request was in blocks, so both are named. With 32-byte
        // blocks, 67108864 blocks make 2147483648 bytes, one more than fits.
        return num(f.count) + " blocks are more than 2147483647 bytes; ask for at most " +
               num(max_blocks) + " blocks";
    case problem::too_many_bytes:
        return num(f.count) + " bytes are more than 2147483647; ask for at most " + num(max_bytes) +
               " bytes";
    case problem::rest_too_large:
        return "the data from " + at + " to the end of the file is " + num(f.nbytes) +
               " bytes, more than 2147483647; unpack a part of it with a block or byte count";
    case problem::unpacked_too_large:
        // Differs from rest_too_large, where the packed data itself is over the limit. Here the
        // input may be far smaller: an all-zero block of 32 bytes packs to 4, so 300000000 zero
        // bytes would unpack to 2400000000.
        return "unpacking the data from " + at +
               " to the end of the file would give more than 2147483647 bytes; unpack a part of "
               "it with a block or byte count";
    case problem::too_few_whole_blocks:
        return too_few_whole_blocks(f);
    case problem::no_whole_block:
        // Kept apart from too_few_whole_blocks, which would advise asking for at most 0 blocks.
        return "the packed data at " + at + " holds no whole block; check the offset";
    case problem::may_take_too_much:
        return "the packed data of " + num(f.count) + " blocks at " + at +
               " may take more than 2147483647 bytes; ask for fewer blocks";
    case problem::nothing_to_measure:
        // The sentence below needs both option names, so one empty name is enough to fall back to
        // the wording without options.
        if (names.blocks.empty() || names.bytes.empty())
            return "give a block or byte count to measure";
        return "extent needs " + names.blocks + " N or " + names.bytes + " N";
    case problem::two_amounts:
        // f.argument and f.text carry the two conflicting amounts here, not an argument and its
        // value as in the count messages.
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
               "; check the offset, give the old block count with " + names.old_blocks +
               ", or use " + names.force + " to write anyway";
    // The three sizes are printed as given, so whoever creates the failure must keep over_nbytes
    // equal to new_nbytes - old_nbytes: 120 new bytes over 100 old ones need 20.
    case problem::new_data_longer:
        return "the new packed data is " + num(f.new_nbytes) + " bytes, " + num(f.over_nbytes) +
               " more than the " + num(f.old_nbytes) + " bytes of the old data at " + at +
               "; make the new data pack smaller, or use " + names.force + " to write it anyway";
    // over_nbytes counts from the end of the file here, not from the end of the old data: 100 new
    // bytes at offset 1000 in a file of 1060 bytes run 40 past it.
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
        // This problem has no wording, so a caller that prints the result must expect an empty
        // string.
        return "";
    case problem::nothing_found:
        return nothing_found(f, names);
    case problem::cannot_open:
        return "cannot open " + file + "; check that it exists, is a file and that you may read it";
    case problem::cannot_read:
        // Standard input was asked for already: the advice of a name fits a
        // file alone.
        if (is_standard(f.file, names)) return "cannot read standard input";
        return "cannot read " + file + "; give a regular file, or '" + names.standard_stream +
               "' for standard input";
    case problem::not_its_length:
        return "cannot read " + file +
               ": reading it does not give the length it reports (a device, a /proc or /sys "
               "file, or a file that changed while being read); give a regular file, or '" +
               names.standard_stream + "' for standard input";
    case problem::standard_too_large:
        return "standard input holds more than " + num(f.count) +
               " bytes, more than the format can take";
    case problem::file_too_large:
        return file + " is too large to read";
    case problem::offset_past_file:
        return "the offset is beyond the end of " + file;
    case problem::no_memory_to_read:
        return "not enough memory to read " + file;
    case problem::cannot_write_out:
        // Needs its own text, because quoted_file has already worded the stream's name as
        // "standard input" in file.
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
        // f.count leaves out the name being written: a file with three links in all has 2 others.
        // The verb is chosen separately, since count_of makes only the noun agree.
        return file + " has " + count_of(f.count, "other hard link") +
               "; the new content goes to this name alone, " +
               (f.count == 1 ? "the other keeps" : "the others keep") + " the old content";
    case problem::changed_meanwhile:
        return file +
               " was changed by another program while the insert worked on it; the insert left "
               "it as that program did: run the insert again";
    case problem::not_flushed:
        // The new content is already in place at this point, unlike in cannot_replace and
        // cannot_write_new, so this text must not claim that the file was not changed.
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
    case problem::report_lost:
        return report_lost(f, names);
    case problem::game_is_standard:
        return "GAME cannot be '" + names.standard_stream + "': it is replaced by its new content";
    case problem::both_standard:
        return "GAME and DUMP cannot both be '" + names.standard_stream + "'";
    }
    // Reached only if f.what equals none of the cases; without it such a value would run off the
    // end of a function that must return a string.
    return "";
}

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

std::string insert_changes_line(const insert_plan& plan) {
    // The noun follows the total and the verb the changed blocks, which gives "1 of 5 blocks
    // changes" and "2 of 5 blocks change".
    return num(plan.changed_blocks) + " of " + count_of(plan.blocks, "block") +
           (plan.changed_blocks == 1 ? " changes" : " change");
}

std::optional<std::string> insert_warning(const insert_plan& plan) {
    // Warns only if every block differs: 5 of 5 warns, 4 of 5 does not, as one equal block
    // suggests that the offset is right. Without the test for 0, an empty plan would warn too,
    // because 0 < 0 is false.
    if (plan.blocks == 0 || plan.changed_blocks < plan.blocks) return std::nullopt;
    return "warning: not one block of the new data equals the old block at its place; " +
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

std::string find_line(const match& m, bool any_alignment) {
    std::string s = hex_offset(m.game_offset) + " " + num(m.first_block) + " " + num(m.blocks);
    // The fourth field depends on the option and not on the match, so all lines made with the same
    // setting have the same number of fields.
    if (any_alignment) {
        s += ' ';
        s += hex_offset(m.dump_offset);
    }
    return s;
}

} // namespace zvkpack::roundtrip
