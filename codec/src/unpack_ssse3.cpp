// Built with the ssse3 instruction set.
#define ZVKPACK_UNPACK_X86_MEASURE unpack_measure_ssse3
#define ZVKPACK_UNPACK_X86_DECODE unpack_decode_ssse3
#include "unpack_x86.h"
