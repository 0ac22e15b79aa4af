// zvk's messages and reports: one line on standard error for what went wrong
// or happened on the side, and the report a script reads on standard output.
#ifndef ZVKPACK_CLI_ZVK_REPORT_H
#define ZVKPACK_CLI_ZVK_REPORT_H

#include "zvkpack/roundtrip.h"

#include <string>

namespace zvkpack::zvk {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// The name that stands for standard input or output.
inline constexpr const char* stdio_name = "-";

// zvk's names of its options and of the standard streams, for the words of
// the round-trip library.
const roundtrip::front_end_names& names();

// "zvk: <line>" on standard error.
void say(const std::string& line);
// The failure in the round-trip library's words, said as a line.
void say(const roundtrip::failure& f);

// Says the line or the failure and gives exit_failed.
int fail(const std::string& line);
int fail(const roundtrip::failure& f);

// A failure of one of zvk's files, worded by the round-trip library.
roundtrip::failure file_failure(roundtrip::problem p, const std::string& path);

// A file name as messages show it: 'name', or "standard input" for '-'.
std::string quoted(const std::string& path);

// One line on standard output; false when it could not be written whole.
bool print_line(const std::string& line);

// A report for a script: on standard output, or with the data there, on
// standard error. A report that cannot be written fails the run: a script
// would not know what happened. The failure then names the file written
// (done_to), or the game changed all the same (changed).
int report(const std::string& line, bool data_on_stdout, const std::string& done_to = "",
           bool changed = false);

} // namespace zvkpack::zvk

#endif
