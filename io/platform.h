// What file_io.cpp needs of the system, one file per system chosen by the
// build (platform_posix.cpp, platform_windows.cpp), so that the file logic
// above it is the same everywhere. Internal to the io library.
#ifndef ZVKPACK_IO_PLATFORM_H
#define ZVKPACK_IO_PLATFORM_H

#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace zvkpack::io::platform {

// A file name as the system's calls take it: UTF-16 on Windows, the UTF-8
// bytes elsewhere.
#if defined(_WIN32)
using native_path = std::wstring;
#else
using native_path = std::string;
#endif

// Tries a few names; another run may hold one of them.
constexpr int temporary_name_attempts = 100;

// The buffer of a copy that the kernel cannot make by itself.
constexpr std::size_t copy_chunk_nbytes = std::size_t{1} << 20;

// What tells one version of a file from another: which file it is, its size
// and when its content last changed.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t nbytes = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t links = 1;

    bool same_file(const file_identity& o) const { return device == o.device && inode == o.inode; }
    bool same_version(const file_identity& o) const {
        return same_file(o) && nbytes == o.nbytes && modified_seconds == o.modified_seconds &&
               modified_nanoseconds == o.modified_nanoseconds;
    }
};

// What a replaced file keeps: its permission bits, owner and group (nothing
// on Windows).
struct kept_attributes {
    std::uint32_t mode = 0;
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

enum class lock_result { locked, busy, failed };

// ---- names and descriptors ----

std::optional<native_path> to_native_path(const char* utf8);
// A descriptor of a file to read, or -1 with failure set.
int open_input_descriptor(const native_path& path, read_status& failure);
void close_descriptor(int fd);
std::int64_t descriptor_length(int fd);
// Reads up to nbytes at offset; the bytes read, or -1.
std::int64_t read_some_at(int fd, std::int64_t offset, std::uint8_t* into, std::size_t nbytes);
bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t nbytes);
bool identity_of_descriptor(int fd, file_identity& id);
bool identity_of_name(const native_path& path, file_identity& id);
// nbytes at offset mapped read-only: their address, with what to unmap in
// base and base_nbytes; null where the system or the file cannot be mapped.
const std::uint8_t* map_region(int fd, std::int64_t offset, std::size_t nbytes, void*& base,
                               std::size_t& base_nbytes);
void unmap_region(void* base, std::size_t base_nbytes);

// ---- locking ----

lock_result lock_exclusively(int fd);
// Between two tries of a lock that was busy.
void wait_a_little();
// False on Windows, which renames nothing over a file that is open: an
// insert closes GAME before its rename, and holds an insert_turn instead.
bool renames_over_open_files();

// An insert's turn on a file, from before its read until after its rename,
// where GAME cannot stay open meanwhile (Windows); elsewhere the lock on the
// open file is the turn and this holds nothing.
class insert_turn {
  public:
    insert_turn() = default;
    insert_turn(const insert_turn&) = delete;
    insert_turn& operator=(const insert_turn&) = delete;
    insert_turn(insert_turn&& o) noexcept : held_(o.held_) { o.held_ = nullptr; }
    insert_turn& operator=(insert_turn&& o) noexcept {
        if (this != &o) {
            release();
            held_ = o.held_;
            o.held_ = nullptr;
        }
        return *this;
    }
    ~insert_turn() { release(); }
    // Waits, without the file open, until no other insert of it is between
    // its read and its rename.
    bool wait_for(const file_identity& file);

  private:
    void release();
    void* held_ = nullptr; // the system's handle of the turn
};

// A build for the tests can widen the moment between closing GAME and
// renaming the copy over it, where two inserts at once meet.
void pause_before_rename_for_tests();

// ---- temporary files and their replacement of the target ----

// Removes the pending temporary file when a signal (Ctrl-C or Ctrl-Break on
// Windows) ends the process while it lives.
class temporary_guard {
  public:
    temporary_guard();
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
    ~temporary_guard();

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// Whether a name may be written at all before its attributes are looked at
// (Windows refuses a read-only file or a directory there).
bool output_name_acceptable(const native_path& target);
// Follows symbolic links to the name that a write through them would reach;
// nothing for a loop of links or a link that cannot be read.
std::optional<native_path> final_target(const native_path& path);
// What a replaced file keeps; refuse is set (to a failure) for a name that a
// plain write could not or should not go through.
std::optional<kept_attributes> attributes_to_keep(const native_path& target, write_status& refuse);
// False when the owner or group could not be kept.
bool apply_attributes(std::FILE* f, const kept_attributes& kept);
// A new temporary file beside target, named in temp, which becomes the
// pending one; `replacing` creates it private until apply_attributes().
std::FILE* create_temporary_beside(const native_path& target, native_path& temp, bool replacing);
void remove_file(const native_path& path);
bool sync_file(std::FILE* f);
// Renames from over to: 0, or the error.
int replace_file(const native_path& from, const native_path& to, bool durable);
bool sync_directory_of(const native_path& path);

// ---- copies ----

bool set_length(int fd, std::int64_t nbytes);
// The file system's own copy of a whole file, sharing its blocks, where it has one.
bool clone_file(int from, int to);
// Copies bytes [at, end) of from into to, which is that long already.
bool copy_data(int from, int to, std::int64_t at, std::int64_t end, std::uint8_t* buffer);

// ---- standard streams ----

void use_binary_standard_input();

} // namespace zvkpack::io::platform

#endif
