// Choosing a variant from a table. Included only by the dispatch units, which
// are built without extra instruction-set flags.
#ifndef ZVKPACK_VARIANT_CHOICE_H
#define ZVKPACK_VARIANT_CHOICE_H

#include "variants.h"

#include <cstring>
#include <span>

namespace zvkpack::detail {
namespace {

template <class Variant> const Variant& first_supported(std::span<const Variant> table) {
    for (const Variant& v : table)
        if (v.supported()) return v;
    return table.back(); // the portable variant
}

template <class Variant> const Variant& chosen_variant(std::span<const Variant> table) {
    // A variant this CPU cannot run falls back to the automatic choice.
    if (const char* forced = forced_variant_name(); forced != nullptr) {
        for (const Variant& v : table)
            if (std::strcmp(forced, v.name) == 0 && v.supported()) return v;
    }
    return first_supported(table);
}

constexpr bool any_cpu() {
    return true;
}

} // namespace
} // namespace zvkpack::detail

#endif
