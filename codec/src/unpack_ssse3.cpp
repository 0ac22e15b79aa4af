// Built with the ssse3 instruction set.
#define ZVKPACK_UNPACK_X86_FUNCTION unpack_decode_ssse3
#include "unpack_x86.h"
