// Built with the avx2 instruction set.
#define ZVKPACK_UNPACK_X86_FUNCTION unpack_decode_avx2
#include "unpack_x86.h"
