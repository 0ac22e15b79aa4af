#include "zvk_report.h"

#include <cstdio>

namespace zvkpack::zvk {

void say(const std::string& line) {
    std::fprintf(stderr, "zvk: %s\n", line.c_str());
    std::fflush(stderr);
}

int fail(const std::string& line) {
    say(line);
    return exit_failed;
}

std::string quoted(const std::string& path) {
    return path == stdio_name ? "standard input" : "'" + path + "'";
}

bool print_line(const std::string& line) {
    const bool printed = std::printf("%s\n", line.c_str()) >= 0;
    return std::fflush(stdout) == 0 && printed;
}

int report(const std::string& line, bool data_on_stdout, const std::string& done) {
    if (data_on_stdout) {
        say(line);
        return exit_ok;
    }
    if (print_line(line)) return exit_ok;
    return fail("cannot write the report to standard output" + done);
}

} // namespace zvkpack::zvk
