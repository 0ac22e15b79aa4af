// zvk's files: the inputs it reads (a file in regions, or standard input read
// once), the outputs it writes whole, the replacement of a game file by its
// changed content, and the windows of a game that find reads. Every function
// that fails says why on standard error itself (see zvk_report.h).
#ifndef ZVKPACK_CLI_ZVK_FILES_H
#define ZVKPACK_CLI_ZVK_FILES_H

#include "file_io.h"
#include "zvkpack/roundtrip.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::zvk {

// A named input: a file, opened once and held open for the whole job, so
// that every region read is of the same file; or standard input ('-'), read
// once (up to 2147483647 bytes, the most the format can take) and kept.
class source {
  public:
    explicit source(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    bool is_stdin() const;

    // The length of the whole input; says why not and returns nothing.
    std::optional<std::int64_t> length();

    // Bytes from offset on, at most at_most of them (nothing: to the end),
    // as a view that stays valid while this source lives and no other region
    // is read from it. A region of a file is mapped where the system can, else
    // read into one buffer that is kept from one region to the next.
    std::optional<roundtrip::region_view> region(std::int64_t offset,
                                                 std::optional<std::int64_t> at_most);

    // Where regions are kept: the last one of the file, mapped where it could
    // be, else read into a buffer kept from one region to the next.
    struct storage {
        io::mapped_bytes mapped;
        io::byte_buffer part;
        std::size_t part_capacity = 0;
    };

    // As region(), with at_most, but kept in `in`: a view that stays valid
    // until the next region kept there. Once length() has succeeded, several
    // threads may read regions at once, each into a storage of its own.
    // With short_of_memory given, a region that finds no memory (to map or
    // to read into) sets it instead of being reported.
    std::optional<roundtrip::region_view> region_in(storage& in, std::int64_t offset,
                                                    std::int64_t at_most,
                                                    std::atomic<bool>* short_of_memory = nullptr);

    // Once the job on the regions is done, before its result is made final:
    // false, after saying so, when another program changed, cut or grew the
    // file meanwhile (a mapped region of a file cut short reads as zeros
    // past its new end). Closes the file; its regions stay valid.
    bool finish_reading();

  private:
    bool open();
    bool read_stdin();

    std::string path_;
    bool stdin_read_ = false;
    io::file_region whole_; // standard input
    io::input_file file_;
    storage kept_;
};

// Whether the argument that named a file takes '-' for standard input, as a
// source's does and insert's GAME does not: only then is '-' offered instead.
enum class standard_input { taken, not_taken };

// Says why a file could not be read, in a message that names it.
void say_read_failure(const std::string& path, io::read_status s, standard_input stdin_use);

// Asked before an output is made final: false, after saying why, when the
// input it was made from changed meanwhile (source::finish_reading).
using input_check = std::function<bool()>;

// An output written a piece at a time: '-' is standard output; a file
// appears whole or not at all, once finish() has succeeded.
class output_stream {
  public:
    explicit output_stream(std::string path) : path_(std::move(path)) {}

    // False after saying why.
    bool open();
    // False once a write has failed; finish() then says so.
    bool write(const std::uint8_t* bytes, std::size_t nbytes);
    // Asks input_unchanged, then makes the file final; false after saying
    // why (the file is then not made).
    bool finish(const input_check& input_unchanged);
    bool failed() const { return failed_; }

  private:
    std::string path_;
    io::atomic_writer file_;
    bool failed_ = false;
};

// Writes a whole output as output_stream does. False after saying why.
bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  const input_check& input_unchanged);

// Unpacks the amount at region.offset into the output at path (as
// roundtrip::unpack gives it, with its failures), a chunk at a time where the
// size is known to fit, so that memory does not grow with the output. Gives
// the bytes written, or nothing after saying why.
std::optional<std::int64_t> write_unpacked(const std::string& path,
                                           const roundtrip::region_view& region,
                                           const roundtrip::amount& a,
                                           const input_check& input_unchanged);

// Packs data into the output at path (as roundtrip::pack does), a chunk at a
// time. Gives the bytes written, or nothing after saying why.
std::optional<std::int64_t> write_packed(const std::string& path, const std::uint8_t* data,
                                         std::int64_t data_nbytes,
                                         const input_check& input_unchanged);

// The game file of an insert, locked from open() until it goes: another
// insert into the same file waits. Its regions are read from the locked file,
// and it is replaced by a patched copy of itself, so memory does not grow
// with the game.
class game_file {
  public:
    explicit game_file(std::string path) : path_(std::move(path)) {}

    // Opens and locks GAME (waiting for another insert to finish); false
    // after saying why.
    bool open();
    std::int64_t nbytes() const { return locked_.input().nbytes(); }

    // As source::region.
    std::optional<roundtrip::region_view> region(std::int64_t offset, std::int64_t at_most);

    // A reader of GAME a window at a time, each mapped where the system can,
    // else read into one buffer kept from one window to the next; a read that
    // fails says why.
    roundtrip::window_reader windows();

    // Replaces GAME, durably, by its content with the plan applied, the
    // patch made from data a piece at a time, in up to `threads` threads, as
    // it is written. A read-only
    // game is refused, and so is one that another program changed since it
    // was opened. False after saying why (or, when the patch's check failed,
    // with that failure in `refused`, unsaid); GAME has then been left as it
    // was, unless the message says otherwise. The signals that end the
    // process are held in `hold` from just before the rename on.
    bool replace(const roundtrip::insert_plan& plan, const std::uint8_t* data,
                 std::int64_t data_nbytes, std::int32_t threads, io::signal_hold& hold,
                 std::optional<roundtrip::failure>& refused);

  private:
    std::string path_;
    io::locked_file locked_;
    io::file_region part_;
    source::storage window_;
};

// What a search may map and allocate: the address space left under a limit
// on it (ulimit -v), and the address space each thread's stack takes.
// Nothing where there is no limit, or the system does not say.
struct address_space {
    std::int64_t left_nbytes = 0;
    std::int64_t thread_stack_nbytes = 0;
};
std::optional<address_space> limited_address_space();

// The game's windows as find reads them, from game_in, all from the one file
// it holds open, after game_in.length() has succeeded: each of up to
// `threads` threads reads into a mapping or a buffer of its own. A window
// that cannot be read has been reported, except, with quiet_when_short, one
// that found no memory: short_of_memory() says so, for a search that can be
// tried again with less.
class game_windows {
  public:
    game_windows(source& game_in, std::int32_t threads, bool quiet_when_short = false);
    roundtrip::thread_window_reader reader();
    bool short_of_memory() const { return short_of_memory_; }

  private:
    source& game_in_;
    std::vector<source::storage> kept_;
    std::unique_ptr<std::mutex> one_read_at_a_time_;
    bool quiet_when_short_;
    std::atomic<bool> short_of_memory_{false};
};

} // namespace zvkpack::zvk

#endif
