// Runs the built tool as a child process in a given directory and captures
// what it prints. The tool is $ZVKPACK_EXE (default: the one of this build),
// run through $ZVKPACK_RUNNER when that is set (for example wine64).
#ifndef ZVKPACK_TESTS_PROCESS_H
#define ZVKPACK_TESTS_PROCESS_H

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zvkpack::testing {

struct run_options {
    std::optional<unsigned long> file_size_limit; // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<unsigned long> address_space_limit; // RLIMIT_AS, in bytes
    std::optional<uid_t> uid;                     // run as this user (needs root)
    std::optional<std::string> stdin_pipe;        // standard input is a pipe with these bytes
};

struct run_result {
    int exit_code = -1000; // exit status 0..255, or -signal
    std::string out;
    std::string err;
};

run_result run_tool(const std::string& dir, const std::vector<std::string>& args,
                    const run_options& options = {});

// True when the tool's console lines end in CR LF ($ZVKPACK_EXPECT_CRLF=1).
bool tool_lines_end_in_crlf();

} // namespace zvkpack::testing

#endif
