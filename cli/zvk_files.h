// zvk's files: the inputs it reads (a file in regions, or standard input read
// once), the outputs it writes whole, the replacement of a game file by its
// changed content, and the windows of a game that find reads. Every function
// that fails says why on standard error itself (see zvk_report.h).
#ifndef ZVKPACK_CLI_ZVK_FILES_H
#define ZVKPACK_CLI_ZVK_FILES_H

#include "file_io.h"
#include "zvkpack/roundtrip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::zvk {

// A named input: a file, read in regions, or standard input ('-'), read once
// and kept.
class source {
  public:
    explicit source(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    bool is_stdin() const;

    // The length of the whole input; says why not and returns nothing.
    std::optional<std::int64_t> length();

    // Bytes from offset on, at most at_most of them (nothing: to the end),
    // as a view that stays valid while this source lives and no other region
    // is read from it.
    std::optional<roundtrip::region_view> region(std::int64_t offset,
                                                 std::optional<std::int64_t> at_most);

    // The bytes of the last region read from a file, to change in place.
    std::uint8_t* writable_region() { return part_.bytes.get(); }

  private:
    bool read_stdin();
    bool report(io::read_status s) const;

    std::string path_;
    bool stdin_read_ = false;
    io::file_region whole_; // standard input
    io::file_region part_;  // the last region read from a file
};

// Writes a whole output: '-' is standard output; a file appears whole or not
// at all. False after saying why.
bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Applies the plan to the game read whole into game_in (game is that
// region) and replaces the file at path by the new content, durably. A
// read-only game is refused. False after saying why; the game is then left
// as it was.
bool replace_game(const std::string& path, source& game_in, const roundtrip::region_view& game,
                  const roundtrip::insert_plan& plan);

// The game's windows as find reads them, from game_in; a window that cannot
// be read has been reported.
roundtrip::window_reader game_windows(source& game_in);

} // namespace zvkpack::zvk

#endif
