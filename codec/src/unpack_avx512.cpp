// Built with the avx512 instruction set.
#define ZVKPACK_UNPACK_X86_FUNCTION unpack_decode_avx512
#include "unpack_x86.h"
