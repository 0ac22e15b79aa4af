// Property checks that stop the fuzzer with a message naming the property.
#ifndef ZVKPACK_FUZZ_CHECK_H
#define ZVKPACK_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

// Prints the failed condition's source text and place of use, then aborts; unlike assert, it stays
// active when NDEBUG is defined, and the do/while (0) makes each use a single statement that fits
// under an unbraced if.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
