#ifndef ZVKPACK_CLI_RUN_H
#define ZVKPACK_CLI_RUN_H

#include "args.h"

namespace zvkpack::cli {

// One run of the tool: prints to standard output only and returns the exit
// status, 0 on success or for the usage text, -1 on any failure, including a
// standard output that cannot take the text.
int run(const run_request& request);

} // namespace zvkpack::cli

#endif
