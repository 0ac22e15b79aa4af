// Rebuilding a game from many edited sets at once, and handing the result on:
// the manifest that names the sets, their pointers and the free space; the
// build, which packs every set, moves those that no longer fit and rewrites
// their pointers; the runs of one byte value that can serve as free space;
// BPS and IPS patches, made and applied; CRC32 and SHA-1.
//
// The functions over bytes in memory (parse_manifest, plan_build, find_runs,
// make_patch, apply_patch, the hashes) neither print nor open files; the
// others (load_build, write_build, extract_sets) read and write the files a
// manifest names through the tools' file access. Every failure is a
// roundtrip::failure, worded by roundtrip::message() for each front end.
#ifndef ZVKPACK_REBUILD_H
#define ZVKPACK_REBUILD_H

#include "zvkpack/picture.h"
#include "zvkpack/roundtrip.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvkpack::rebuild {

namespace rt = zvkpack::roundtrip;

// ---- the manifest ------------------------------------------------------------

enum class pointer_format { le16, le24, le32, be16, be24, be32 };

struct pointer {
    std::int64_t at = 0; // where the pointer stands in the game
    pointer_format format = pointer_format::le32;
    std::int64_t base = 0; // it holds base + the set's offset
};

struct byte_range {
    std::int64_t start = 0; // first byte
    std::int64_t end = 0;   // the byte after the last
};

struct set_entry {
    std::string name;
    std::int64_t offset = 0;
    std::optional<std::int64_t> blocks; // the old data's blocks; default: the new data's
    std::string file;                   // as written in the manifest (relative to it)
    std::vector<pointer> pointers;
    std::int64_t line = 0; // where [[set]] stands in the manifest
    // A file whose name ends in .png is a sheet of the set's tiles, read
    // against the palette in this file or at this offset of the base (else
    // against the 16 greys), laid out so.
    std::optional<std::string> palette;
    std::optional<std::int64_t> palette_at;
    std::optional<std::int32_t> columns;
    std::optional<rt::nibble_order> nibbles;
    bool by_index = false; // an indexed sheet's indices as they are, whatever its palette
};

// Whether a set's file is a picture: its name ends in .png, of either case.
bool is_picture_file(const std::string& path);

struct manifest {
    std::string base;                // as written (relative to the manifest)
    std::string output;              // as written; the same as base replaces the base
    std::optional<std::string> sha1; // 40 lower-case hex digits
    std::uint8_t fill = 0xFF;
    std::vector<byte_range> free_ranges;
    std::optional<std::uint8_t> free_byte; // runs of this byte are free space
    std::int64_t free_min = 256;           // ... when at least this long
    std::vector<set_entry> sets;
};

// Reads a manifest from its text; `name` is the manifest's file name as
// messages show it. Problems (job), each with the file, the line and the key:
// manifest_not_toml, manifest_key_missing, manifest_key_unknown,
// manifest_wrong_type, manifest_not_byte, manifest_bad_range,
// manifest_bad_format, manifest_bad_sha1, manifest_same_name.
rt::outcome<manifest> parse_manifest(std::string_view text, const std::string& name);

// A path of the manifest (base, output, a set's file) from where the
// manifest itself is: relative paths are relative to its directory.
std::string path_beside(const std::string& manifest_path, const std::string& path);

// ---- the build, in memory ----------------------------------------------------

struct set_report {
    std::string name;
    std::int64_t old_offset = 0;
    std::int64_t new_offset = 0; // old_offset unless moved
    std::int32_t new_nbytes = 0;
    std::int32_t old_nbytes = 0;
    std::int32_t blocks = 0;
    std::int32_t changed_blocks = 0;
    std::int32_t pointers = 0;         // pointers the set has
    std::int32_t pointers_changed = 0; // of those, the ones whose bytes changed
    bool moved = false;
};

struct build_result {
    std::vector<std::uint8_t> game; // the built game
    std::vector<set_report> sets;
    std::vector<byte_range> emptied; // places filled with fill, not reused
    std::uint8_t fill = 0xFF;
};

// Builds the game from the base and each set's new data (data[i] for
// manifest.sets[i]): each set is planned as roundtrip::plan_insert plans an
// insert at its offset; one whose new packed data is longer than its old
// moves to the first free place that takes it, in the order the manifest
// names free space (its ranges, then runs of the free byte by offset), and
// its old place is filled; a set that fits stays and its left-over bytes are
// filled. Each pointer is then set to its base + the set's offset. Nothing
// else changes. Problems: base_sha1_differs, free_past_end, free_not_fill,
// free_overlaps_set, pointer_past_end, pointer_too_narrow, cannot_place;
// plan_insert's for a set (with set_name); check_failed (internal) when a
// set does not unpack again from the built game.
rt::outcome<build_result> plan_build(const manifest& m, const std::vector<std::uint8_t>& base,
                                     const std::vector<std::vector<std::uint8_t>>& data);

// ---- free space --------------------------------------------------------------

// Runs of `value` at least min_nbytes long in bytes[0 .. nbytes-1], largest
// first (equal ones by offset).
std::vector<byte_range> find_runs(const std::uint8_t* bytes, std::int64_t nbytes,
                                  std::uint8_t value, std::int64_t min_nbytes);

// ---- hashes ------------------------------------------------------------------

std::uint32_t crc32_of(const std::uint8_t* bytes, std::int64_t nbytes);
using sha1_digest = std::array<std::uint8_t, 20>;
sha1_digest sha1_of(const std::uint8_t* bytes, std::int64_t nbytes);
std::string sha1_hex(const sha1_digest& d);

// ---- patches -----------------------------------------------------------------

enum class patch_format { bps, ips };

// The patch that turns old into new. BPS: the bytes that stay as source
// reads, the others as target reads, with the three checksums. IPS: a record
// for every run of changed bytes, a run of one byte as a run record; refused
// when new reaches 16 MiB or is shorter than old (ips_too_far,
// ips_cannot_shrink, job). A record never starts at 0x454F46 (it would read
// as the end).
rt::outcome<std::vector<std::uint8_t>> make_patch(const std::uint8_t* old_bytes,
                                                  std::int64_t old_nbytes,
                                                  const std::uint8_t* new_bytes,
                                                  std::int64_t new_nbytes, patch_format format);

// The game with the patch applied; the format is read from the patch's first
// bytes. BPS: a source of another size or CRC32 is refused, and so is a
// result or patch whose CRC32 differs from what the patch names. Problems
// (job): patch_unknown, patch_cut, patch_damaged, patch_wrong_size,
// patch_wrong_base, patch_wrong_result, patch_bad_checksum; a BPS result
// past 2147483647 bytes that its actions bear out is patch_too_large
// (too_large). Nothing is allocated for a result before its actions are
// found to write it whole.
rt::outcome<std::vector<std::uint8_t>> apply_patch(const std::uint8_t* game,
                                                   std::int64_t game_nbytes,
                                                   const std::uint8_t* patch,
                                                   std::int64_t patch_nbytes);

// ---- with files --------------------------------------------------------------

struct build_options {
    std::optional<std::string> output; // instead of the manifest's
    bool dry_run = false;
    std::optional<std::string> bps; // also write these patches from base to result
    std::optional<std::string> ips;
};

struct build_summary {
    build_result result;
    std::string base_path; // as the files were opened
    std::string output_path;
    std::uint32_t base_crc32 = 0;
    std::uint32_t output_crc32 = 0;
    std::string base_sha1;
    std::string output_sha1;
    std::int64_t base_nbytes = 0;
    std::vector<rt::failure> notes; // said on the side: an owner not kept, other links
    bool written = false;
};

// Reads the manifest at manifest_path and every file it names, builds, and
// (unless a dry run) writes the output whole or not at all, as an insert
// replaces GAME: through a temporary file renamed over it, the base locked
// from before it is read until then when the output is the base. Then the
// patches asked for. Problems: those of parse_manifest and plan_build, and of
// the files (cannot_open, cannot_read, cannot_create, cannot_replace,
// cannot_write_new, changed_meanwhile, read_only_game, ...).
rt::outcome<build_summary> build(const std::string& manifest_path, const build_options& options);

// Writes each set's data as it stands in the base to its file (the old data
// unpacked for its `blocks`, which must be given). A set whose file exists
// is kept as it is, since it may hold the set's edits (a set added to the
// manifest later is extracted beside them). Gives the files written or kept.
// Problems: those of the manifest and the files, set_needs_blocks, and
// unpack's.
struct extracted {
    std::string path;
    std::int64_t nbytes = 0;
    bool kept = false; // it existed, and was left alone
};
rt::outcome<std::vector<extracted>> extract(const std::string& manifest_path,
                                            std::vector<rt::failure>& notes);

// Reads a whole file. Problems: cannot_open, cannot_read, not_its_length,
// file_too_large, no_memory_to_read, with the file.
rt::outcome<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// Writes bytes to path whole or not at all, through a temporary file beside
// it that is flushed and renamed over it. Problems: cannot_create,
// not_a_regular_file, cannot_write_out, with the file; `notes` gets
// owner_not_kept.
std::optional<rt::failure> write_whole_file(const std::string& path,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::vector<rt::failure>& notes);

// Replaces the existing file at path as zvk insert replaces GAME: locked
// from before its content is read (and given to `change`, which gives the
// new content or a failure) until the new content has been renamed over it;
// refused when read-only or changed by another program meanwhile. Problems:
// those of read_whole_file, change's, read_only_game, cannot_replace,
// cannot_write_new, changed_meanwhile, not_flushed; `notes` gets
// other_hard_links and owner_not_kept.
using content_change =
    std::function<rt::outcome<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& content)>;
std::optional<rt::failure> change_file(const std::string& path, const content_change& change,
                                       std::vector<rt::failure>& notes);

// Whether two names lead to the same file (or are the same name).
bool same_file(const std::string& a, const std::string& b);

// ---- the lines a front end reports -----------------------------------------

// "set 'font' at 0x17C68E: new 5000 bytes, old 5200 bytes, 200 bytes left over, 1 of 1 pointer
//  rewritten" or "set 'title': new 900 bytes, old 800 bytes, moved from 0x10000 to 0x1F0000,
//  1 of 1 pointer rewritten"
std::string set_line(const set_report& s);
// "emptied 0x10000 to 0x1031F (800 bytes), filled with 0xFF"
std::string emptied_line(const byte_range& r, std::uint8_t fill);
// "base 'game.bin': 11651072 bytes, CRC32 0x1A2B3C4D, SHA-1 <40 hex digits>"
std::string hash_line(const char* what, const std::string& path, std::int64_t nbytes,
                      std::uint32_t crc, const std::string& sha1);
// What zvk free prints for a run: "<start> <end> <bytes>", e.g.
// "0x1F0000 0x200000 65536" (the end is the byte after the run).
std::string run_line(const byte_range& r);
// "wrote 'gfx/font.bin' (14592 bytes)"
std::string extracted_line(const std::string& path, std::int64_t nbytes);
// "kept 'gfx/font.bin', which exists already; remove it to extract the set again"
std::string kept_line(const std::string& path);
// "wrote 'p.bps' (1234 bytes)"
std::string patch_line(const std::string& path, std::int64_t nbytes);

} // namespace zvkpack::rebuild

#endif
