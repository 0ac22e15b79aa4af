// The io library's system calls on Windows (see platform.h): wide-character
// names, handles under C runtime descriptors, a console handler for the
// temporary file's clean-up.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

namespace zvkpack::io::platform {

std::optional<std::wstring> to_native_path(const char* utf8) {
    if (*utf8 == '\0') return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Every share mode, so that the file can be renamed over while it is open.
int open_input_descriptor(const native_path& path, read_status& failure) {
    failure = read_status::cannot_open;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE) {
        failure = read_status::not_measurable;
        CloseHandle(h);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

std::int64_t descriptor_length(int fd) {
    return _lseeki64(fd, 0, SEEK_END);
}

// Reads up to nbytes at offset; the bytes read, or -1.
std::int64_t read_some_at(int fd, std::int64_t offset, std::uint8_t* into, std::size_t nbytes) {
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(nbytes, 1u << 30));
    return _read(fd, into, n);
}

bool identity_of_handle(HANDLE h, file_identity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.nbytes =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    id.modified_seconds =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    id.modified_nanoseconds = 0;
    id.links = info.nNumberOfLinks;
    return true;
}

bool identity_of_descriptor(int fd, file_identity& id) {
    return identity_of_handle(handle_of(fd), id);
}

bool identity_of_name(const native_path& path, file_identity& id) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool got = identity_of_handle(h, id);
    CloseHandle(h);
    return got;
}

// A lock on one byte far past any end of file: Windows locks are mandatory,
// and one on the content would make other programs' reads of it fail. It
// does not wait: Windows renames nothing over a file that another process
// holds open, so a waiting run closes the file and tries again later.
lock_result lock_exclusively(int fd) {
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where) != 0)
        return lock_result::locked;
    return GetLastError() == ERROR_LOCK_VIOLATION ? lock_result::busy : lock_result::failed;
}

void wait_a_little() {
    Sleep(20);
}

// The byte lock is let go when an insert closes GAME, which it must do
// before it can rename its copy over it; another insert could read GAME in
// between and lose one of the two edits. A mutex named after the file
// (volume and file index, in this session's namespace) is held from before
// the read until after the rename instead. A run that ended while holding it
// (WAIT_ABANDONED) has let it go all the same: its temporary copy was never
// renamed, or was renamed whole.
bool insert_turn::wait_for(const file_identity& file) {
    release();
    const std::wstring name = L"Local\\zvkpack-insert-" + std::to_wstring(file.device) + L"-" +
                              std::to_wstring(file.inode);
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m == nullptr) return false;
    const DWORD waited = WaitForSingleObject(m, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(m);
        return false;
    }
    held_ = m;
    return true;
}

void insert_turn::release() {
    if (held_ == nullptr) return;
    ReleaseMutex(static_cast<HANDLE>(held_));
    CloseHandle(static_cast<HANDLE>(held_));
    held_ = nullptr;
}

bool renames_over_open_files() {
    return false;
}

// The temporary file that Ctrl-C or Ctrl-Break must remove. The console
// handler runs on a thread of its own; the lock keeps it out while the file
// is created, renamed or removed, as blocked signals do elsewhere.
wchar_t pending_temporary[32768];
bool temporary_pending = false;
SRWLOCK pending_lock = SRWLOCK_INIT;

class pending_locked {
  public:
    pending_locked() { AcquireSRWLockExclusive(&pending_lock); }
    ~pending_locked() { ReleaseSRWLockExclusive(&pending_lock); }
    pending_locked(const pending_locked&) = delete;
    pending_locked& operator=(const pending_locked&) = delete;
};

BOOL WINAPI remove_temporary_on_break(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const pending_locked locked;
        if (temporary_pending) DeleteFileW(pending_temporary);
        temporary_pending = false;
    }
    return FALSE; // the default handler then ends the process
}

struct temporary_guard::state {};

temporary_guard::temporary_guard() {
    SetConsoleCtrlHandler(remove_temporary_on_break, TRUE);
}

temporary_guard::~temporary_guard() {
    {
        const pending_locked locked;
        temporary_pending = false;
    }
    SetConsoleCtrlHandler(remove_temporary_on_break, FALSE);
}

bool output_name_acceptable(const native_path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

void remove_file(const native_path& path) {
    const pending_locked locked;
    DeleteFileW(path.c_str());
    temporary_pending = false;
}

// Shares delete access, so that the console handler can remove the file while
// it is still open; Windows removes it when the process ends.
std::FILE* create_temporary_beside(const native_path& target, native_path& temp, bool) {
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt);
        if (temp.size() >= sizeof pending_temporary / sizeof pending_temporary[0]) return nullptr;
        HANDLE h = INVALID_HANDLE_VALUE;
        DWORD create_error = 0;
        {
            const pending_locked locked;
            h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            create_error = GetLastError();
            if (h != INVALID_HANDLE_VALUE) {
                std::wmemcpy(pending_temporary, temp.c_str(), temp.size() + 1);
                temporary_pending = true;
            }
        }
        if (h == INVALID_HANDLE_VALUE) {
            if (create_error == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            remove_file(temp);
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "w+b");
        if (f == nullptr) {
            _close(fd);
            remove_file(temp);
        }
        return f;
    }
    return nullptr;
}

bool sync_file(std::FILE* f) {
    return _commit(_fileno(f)) == 0;
}

int replace_file(const native_path& from, const native_path& to, bool durable) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    // Another run that waits for the lock on the target holds it open for a
    // moment at a time; the rename is tried again for a while.
    constexpr int attempts = 200;
    for (int attempt = 0;; ++attempt) {
        DWORD error = 0;
        {
            const pending_locked locked;
            if (MoveFileExW(from.c_str(), to.c_str(), flags) != 0) {
                temporary_pending = false;
                return 0;
            }
            error = GetLastError();
        }
        if (attempt + 1 >= attempts ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return EACCES;
        Sleep(10);
    }
}

std::optional<native_path> final_target(const native_path& path) {
    return path;
}

// A build for the tests can widen the moment between closing GAME and
// renaming the copy over it, where two inserts at once meet.
void pause_before_rename_for_tests() {
#if defined(ZVKPACK_TEST_HOOKS)
    if (const char* ms = std::getenv("ZVKPACK_TEST_PAUSE_BEFORE_RENAME_MS"))
        Sleep(static_cast<DWORD>(std::strtoul(ms, nullptr, 10)));
#endif
}

bool sync_directory_of(const native_path&) {
    return true; // MOVEFILE_WRITE_THROUGH has flushed the rename
}

std::optional<kept_attributes> attributes_to_keep(const native_path&, write_status& refuse) {
    refuse = write_status::ok;
    return std::nullopt;
}

bool apply_attributes(std::FILE*, const kept_attributes&) {
    return true;
}

bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t nbytes) {
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return false;
    while (nbytes > 0) {
        const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(nbytes, 1u << 30));
        const int written = _write(fd, bytes, n);
        if (written <= 0) return false;
        bytes += written;
        nbytes -= static_cast<std::size_t>(written);
    }
    return true;
}

bool set_length(int fd, std::int64_t nbytes) {
    return _chsize_s(fd, nbytes) == 0;
}

bool clone_file(int, int) {
    return false;
}

// Windows has no holes to keep here: the plain chunked copy.
bool copy_data(int from, int to, std::int64_t at, std::int64_t end, std::uint8_t* buffer) {
    while (at < end) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(copy_chunk_nbytes)));
        if (read_some_at(from, at, buffer, n) != static_cast<std::int64_t>(n) ||
            !write_at(to, at, buffer, n))
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

void close_descriptor(int fd) {
    _close(fd);
}

// Nothing is mapped here: inputs are read into memory.
const std::uint8_t* map_region(int, std::int64_t, std::size_t, void*&, std::size_t&) {
    return nullptr;
}

void unmap_region(void*, std::size_t) {}

void use_binary_standard_input() {
    _setmode(_fileno(stdin), _O_BINARY);
}

} // namespace zvkpack::io::platform

namespace zvkpack::io {

// Windows has no signals to hold here: Ctrl-C reaches the console handler.
struct signal_hold::state {};
signal_hold::signal_hold() = default;
signal_hold::~signal_hold() = default;
void signal_hold::hold() {}

void use_binary_standard_output() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace zvkpack::io
