/*
 * Parses the command line into one request and exits with run's status.
 */
#include "args.h"
#include "command_line.h"
#include "run.h"

int main(int argc, char** argv) {
    // Comes before any file opens, since an open could take a closed standard descriptor's number.
    zvkpack::io::occupy_closed_standard_descriptors();
    zvkpack::io::ignore_signals_of_failed_writes();
    return zvkpack::cli::run(
        zvkpack::cli::parse_arguments(zvkpack::io::utf8_arguments(argc, argv)));
}
