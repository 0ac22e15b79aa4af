// Any bytes as two files and as a patch: the BPS patch made from one file to
// the other gives the other back when applied, and so does the IPS patch
// where the format can hold the change; a patch of any bytes is applied or
// refused, never read or written out of bounds; a BPS patch is never taken
// for another file.
#include "fuzz_check.h"
#include "zvkpack/rebuild.h"

#include <cstdint>
#include <vector>

using namespace zvkpack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    // The first byte says where the first file ends and the second begins.
    const std::size_t cut = 1 + (size - 1) * data[0] / 255;
    const std::vector<std::uint8_t> a(data + 1, data + cut);
    const std::vector<std::uint8_t> b(data + cut, data + size);
    const auto a_nbytes = static_cast<std::int64_t>(a.size());
    const auto b_nbytes = static_cast<std::int64_t>(b.size());

    for (const auto format : {rebuild::patch_format::bps, rebuild::patch_format::ips}) {
        const auto patch = rebuild::make_patch(a.data(), a_nbytes, b.data(), b_nbytes, format);
        if (!patch.ok()) {
            FUZZ_CHECK(format == rebuild::patch_format::ips && b.size() < a.size());
            continue;
        }
        const auto& p = patch.value();
        const auto again =
            rebuild::apply_patch(a.data(), a_nbytes, p.data(), static_cast<std::int64_t>(p.size()));
        FUZZ_CHECK(again.ok() && again.value() == b);
        if (format == rebuild::patch_format::bps && a != b) {
            // b is another file than the one the patch is for.
            const auto other = rebuild::apply_patch(b.data(), b_nbytes, p.data(),
                                                    static_cast<std::int64_t>(p.size()));
            FUZZ_CHECK(!other.ok() || other.value() == b);
        }
    }
    // The second file as a patch of the first: applied or refused.
    const auto any = rebuild::apply_patch(a.data(), a_nbytes, b.data(), b_nbytes);
    if (any.ok()) FUZZ_CHECK(any.value().size() <= (std::size_t{1} << 26));
    return 0;
}
