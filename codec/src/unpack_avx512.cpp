// Built with the avx512 instruction set.
#define ZVKPACK_UNPACK_X86_MEASURE unpack_measure_avx512
#define ZVKPACK_UNPACK_X86_DECODE unpack_decode_avx512
#include "unpack_x86.h"
