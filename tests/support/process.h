// Runs a built tool as a child process in a given directory and captures what
// it prints. The tool starts with every signal at its default action, as a
// shell starts a command. The tool is $ZVKPACK_EXE (default: zvkpack of this build) unless
// the options name another executable. When $ZVKPACK_TEST_RUNNER is set, its
// words are put in front of the command, so that the tool runs under an
// emulator or wine (for example "qemu-x86_64 -cpu Nehalem" or "wine").
#ifndef ZVKPACK_TESTS_PROCESS_H
#define ZVKPACK_TESTS_PROCESS_H

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zvkpack::testing {

struct run_options {
    std::optional<std::string> executable;            // instead of $ZVKPACK_EXE
    std::optional<unsigned long> file_size_limit;     // RLIMIT_FSIZE (SIGXFSZ at its default)
    std::optional<unsigned long> address_space_limit; // RLIMIT_AS, in bytes
    std::optional<unsigned long> open_files_limit;    // RLIMIT_NOFILE (ulimit -n)
    std::optional<uid_t> uid;                         // run as this user and group (needs root)
    std::optional<gid_t> gid;
    std::optional<std::string> stdin_pipe;  // standard input is a pipe that gives these bytes
    std::optional<std::string> stdin_file;  // standard input is this file, opened for reading
    std::optional<std::string> stdout_file; // standard output goes to this file instead of a pipe
    bool stdout_closed = false;             // standard output is not open at all
    bool stdout_broken_pipe = false;        // standard output is a pipe nobody reads any more
    std::vector<std::pair<std::string, std::string>> environment; // set for the tool
};

struct run_result {
    int exit_code = -1000; // exit status 0..255, or -signal
    std::string out;
    std::string err;
};

// A tool started and not yet waited for.
struct running_tool {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

run_result run_tool(const std::string& dir, const std::vector<std::string>& args,
                    const run_options& options = {});

// The two halves of run_tool, for a test that acts while the tool runs. What
// the tool prints must fit the pipes (64 KiB) until wait_for_tool reads them.
running_tool start_tool(const std::string& dir, const std::vector<std::string>& args,
                        const run_options& options = {});
run_result wait_for_tool(running_tool& tool);

// True when the tool's console lines end in CR LF ($ZVKPACK_EXPECT_CRLF=1),
// which is what the Windows build does.
bool tool_lines_end_in_crlf();

// What the tool printed, with Windows line ends (CR LF) as plain ones when
// the tool's lines end in them.
std::string printed_text(const std::string& printed);

// The executable that $env_name names when it is set and not empty (another
// build of the tool, such as the Windows one under wine), else built_path.
std::string executable_named_by(const char* env_name, const char* built_path);

// True for the Windows build ($ZVKPACK_EXPECT_CRLF=1 too): it follows no
// symbolic links and has no POSIX permission bits to keep.
bool tool_is_a_windows_build();

// True when $ZVKPACK_TEST_RUNNER is set: resource limits, signals and /proc
// then act on the runner, not on the tool alone.
bool tool_runs_under_a_runner();

// Whether a temporary output file ("*.tmp-*") is anywhere under dir.
bool has_temporary_file(const std::string& dir);

// Waits until a temporary output file is under dir, or the tool with this
// pid ended (true for the first, false for the second); the tool is not
// reaped, so that its status can still be collected.
bool temporary_appears_while_running(const std::string& dir, pid_t pid);

} // namespace zvkpack::testing

#endif
