// zvk's messages and reports: one line on standard error for what went wrong
// or happened on the side, and the report a script reads on standard output.
#ifndef ZVKPACK_CLI_ZVK_REPORT_H
#define ZVKPACK_CLI_ZVK_REPORT_H

#include <string>

namespace zvkpack::zvk {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// The name that stands for standard input or output.
inline constexpr const char* stdio_name = "-";

// "zvk: <line>" on standard error.
void say(const std::string& line);

// Says the line and gives exit_failed.
int fail(const std::string& line);

// A file name as messages show it: 'name', or "standard input" for '-'.
std::string quoted(const std::string& path);

// One line on standard output; false when it could not be written whole.
bool print_line(const std::string& line);

// A report for a script: on standard output, or with the data there, on
// standard error. A report that cannot be written fails the run: a script
// would not know what happened. `done` says what happened all the same.
int report(const std::string& line, bool data_on_stdout, const std::string& done = "");

} // namespace zvkpack::zvk

#endif
