// Built with the avx2 instruction set.
#define ZVKPACK_UNPACK_X86_MEASURE unpack_measure_avx2
#define ZVKPACK_UNPACK_X86_DECODE unpack_decode_avx2
#include "unpack_x86.h"
