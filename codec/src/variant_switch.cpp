// Built twice: without ZVKPACK_VARIANT_SWITCH for the library that is
// installed, which reads no environment variable, and with it for the copy
// the tests link.
#include "variants.h"

#if defined(ZVKPACK_VARIANT_SWITCH)
#include <cstdlib>
#endif

namespace zvkpack::detail {

const char* forced_variant_name() {
#if defined(ZVKPACK_VARIANT_SWITCH)
    return std::getenv("ZVKPACK_CODEC_PATH");
#else
    return nullptr;
#endif
}

} // namespace zvkpack::detail
