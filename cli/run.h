#ifndef ZVKPACK_CLI_RUN_H
#define ZVKPACK_CLI_RUN_H

namespace zvkpack::cli {

// One run of the tool: prints to standard output only and returns the exit
// status, 0 on success or for the usage text, -1 on any failure.
int run(int argc, const char* const* argv);

} // namespace zvkpack::cli

#endif
