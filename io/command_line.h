// What a tool takes from its process before it starts: its arguments as UTF-8,
// and standard descriptors that no file it opens can take over.
#ifndef ZVKPACK_IO_COMMAND_LINE_H
#define ZVKPACK_IO_COMMAND_LINE_H

#include <string>
#include <vector>

namespace zvkpack::io {

// The arguments, program name first, as UTF-8. On Windows they are taken from
// the UTF-16 command line (argc and argv are ignored there), so that names
// outside the ANSI code page arrive intact; elsewhere they are argv as given.
std::vector<std::string> utf8_arguments(int argc, const char* const* argv);

// Puts a read-only /dev/null on standard input, output or error where one of
// them is closed. Otherwise the first file the tool opens would become, say,
// descriptor 1 and receive its console text; this way writing to a closed
// standard output still fails, as it should. Nothing on Windows.
void occupy_closed_standard_descriptors();

// Makes a write to a closed pipe (SIGPIPE) or past a file-size limit
// (SIGXFSZ) fail with an error that the tool reports, instead of ending the
// process by the signal. Nothing on Windows, which has neither.
void ignore_signals_of_failed_writes();

} // namespace zvkpack::io

#endif
