#include "zvk_report.h"

#include <cstdio>

namespace zvkpack::zvk {

void say(const std::string& line) {
    std::fprintf(stderr, "zvk: %s\n", line.c_str());
    std::fflush(stderr);
}

const roundtrip::front_end_names& names() {
    return roundtrip::zvk_names();
}

void say(const roundtrip::failure& f) {
    say(roundtrip::message(f, names()));
}

int fail(const std::string& line) {
    say(line);
    return exit_failed;
}

int fail(const roundtrip::failure& f) {
    say(f);
    return exit_failed;
}

roundtrip::failure file_failure(roundtrip::problem p, const std::string& path) {
    roundtrip::failure f;
    f.what = p;
    f.file = path;
    return f;
}

std::string quoted(const std::string& path) {
    return roundtrip::quoted_file(path, names());
}

bool print_line(const std::string& line) {
    const bool printed = std::printf("%s\n", line.c_str()) >= 0;
    // The flush stands first so that it runs even after a failed printf; with buffered output, a
    // full disk may show only here.
    return std::fflush(stdout) == 0 && printed;
}

int report(const std::string& line, bool data_on_stdout, const std::string& done_to, bool changed) {
    if (data_on_stdout) {
        // A line on standard output would mix with the data there; done_to and changed play no
        // part in this case.
        say(line);
        return exit_ok;
    }
    if (print_line(line)) return exit_ok;
    roundtrip::failure f = file_failure(roundtrip::problem::report_lost, done_to);
    f.changed = changed;
    return fail(f);
}

} // namespace zvkpack::zvk
