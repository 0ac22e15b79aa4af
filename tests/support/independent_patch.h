// Appliers of BPS and IPS patches written from the formats' public
// descriptions, independent of the project's own, to check the patches it
// makes as other tools read them.
#ifndef ZVKPACK_TESTS_INDEPENDENT_PATCH_H
#define ZVKPACK_TESTS_INDEPENDENT_PATCH_H

#include "support/bytes.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace zvkpack::testing {

inline std::uint32_t crc_of(const bytes& b, std::size_t nbytes) {
    return static_cast<std::uint32_t>(crc32(0L, b.data(), static_cast<uInt>(nbytes)));
}

inline std::uint32_t le32_at(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// BPS: "BPS1", numbers of 7 bits a byte (the top bit ends one, 1 added after
// each byte that does not), sizes, metadata, actions, three CRC32s. Nothing
// when a check fails; throws on a patch that runs out.
inline std::optional<bytes> apply_bps_independently(const bytes& source, const bytes& patch) {
    if (patch.size() < 16 || std::memcmp(patch.data(), "BPS1", 4) != 0) return std::nullopt;
    const std::size_t actions_end = patch.size() - 12;
    std::size_t p = 4;
    const auto number = [&] {
        std::uint64_t data = 0, shift = 1;
        for (;;) {
            if (p >= actions_end) throw std::runtime_error("runs out");
            const std::uint8_t x = patch[p++];
            data += (x & 0x7f) * shift;
            if (x & 0x80) break;
            shift <<= 7;
            data += shift;
        }
        return data;
    };
    const std::uint64_t source_size = number();
    const std::uint64_t target_size = number();
    p += number();
    if (source_size != source.size() ||
        crc_of(source, source.size()) != le32_at(patch, actions_end))
        return std::nullopt;
    if (crc_of(patch, patch.size() - 4) != le32_at(patch, actions_end + 8)) return std::nullopt;
    bytes target;
    std::int64_t source_relative = 0, target_relative = 0;
    while (p < actions_end) {
        const std::uint64_t data = number();
        const std::uint64_t command = data & 3, length = (data >> 2) + 1;
        for (std::uint64_t i = 0; i < length; ++i) {
            if (command == 0) target.push_back(source.at(target.size()));
            if (command == 1) target.push_back(patch.at(p++));
        }
        if (command >= 2) {
            const std::uint64_t d = number();
            std::int64_t& rel = command == 2 ? source_relative : target_relative;
            rel += (d & 1 ? -1 : 1) * static_cast<std::int64_t>(d >> 1);
            for (std::uint64_t i = 0; i < length; ++i)
                target.push_back(command == 2 ? source.at(static_cast<std::size_t>(rel++))
                                              : target.at(static_cast<std::size_t>(rel++)));
        }
    }
    if (target.size() != target_size ||
        crc_of(target, target.size()) != le32_at(patch, actions_end + 4))
        return std::nullopt;
    return target;
}

// IPS: "PATCH", records of a 3-byte offset and a 2-byte length (0: a run of
// a 2-byte count and a byte), "EOF", and optionally a 3-byte big-endian size
// to cut the result to. The records stop at the first offset that reads
// "EOF", as appliers stop there; any other bytes after it are no patch.
inline bytes apply_ips_independently(const bytes& source, const bytes& patch) {
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0)
        throw std::runtime_error("not IPS");
    bytes target = source;
    std::size_t p = 5;
    for (;;) {
        if (p + 3 > patch.size()) throw std::runtime_error("runs out");
        if (std::memcmp(patch.data() + p, "EOF", 3) == 0) {
            const std::size_t after = patch.size() - (p + 3);
            if (after == 3)
                target.resize(patch[p + 3] << 16 | patch[p + 4] << 8 | patch[p + 5]);
            else if (after != 0)
                throw std::runtime_error("bytes after EOF");
            break;
        }
        const std::size_t at = patch[p] << 16 | patch[p + 1] << 8 | patch[p + 2];
        std::size_t n = patch.at(p + 3) << 8 | patch.at(p + 4);
        p += 5;
        bool run = n == 0;
        if (run) {
            n = patch.at(p) << 8 | patch.at(p + 1);
            p += 2;
        }
        if (target.size() < at + n) target.resize(at + n);
        for (std::size_t i = 0; i < n; ++i) target[at + i] = run ? patch.at(p) : patch.at(p + i);
        p += run ? 1 : n;
    }
    return target;
}

} // namespace zvkpack::testing

#endif
