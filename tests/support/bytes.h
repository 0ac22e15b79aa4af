// Small builders for byte sequences in test tables.
#ifndef ZVKPACK_TESTS_BYTES_H
#define ZVKPACK_TESTS_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zvkpack::testing {

using bytes = std::vector<std::uint8_t>;

// "F0 41 41" -> {0xF0, 0x41, 0x41}
inline bytes hex(const std::string& text) {
    bytes out;
    std::istringstream in(text);
    std::string token;
    // The cast keeps only a token's low 8 bits, so "1F0" gives 0xF0; a token with no leading hex
    // digits gives 0.
    while (in >> token)
        out.push_back(static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 16)));
    return out;
}

inline bytes repeat(std::size_t count, std::uint8_t value) {
    return bytes(count, value);
}

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the form hex() reads, with no space at either end, so hex(to_hex(b)) gives b back; empty
// input gives an empty string.
inline std::string to_hex(const bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i != 0) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

enum class data_kind { random, sparse, tile_like, zeros };

// Deterministic data of a kind: random bytes, mostly zero bytes, 4bpp 8x8
// tiles whose 4-byte rows often repeat, or zero bytes only.
inline bytes make_data(data_kind kind, std::size_t nbytes, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(nbytes);
    switch (kind) {
    case data_kind::random:
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        break;
    case data_kind::sparse:
        // About one byte in eight takes a second draw, which can itself be zero.
        for (auto& b : out) b = rng() % 8 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
        break;
    case data_kind::tile_like: {
        std::uint8_t row[4] = {};
        for (std::size_t i = 0; i < nbytes; i += 4) {
            // Values 0 and 1 draw a new row, 2 clears it, 3 changes one byte, and 4 to 7 repeat
            // the previous row, which starts as zeros.
            const unsigned r = rng() % 8;
            if (r < 2) {
                for (auto& b : row) b = static_cast<std::uint8_t>(rng());
            } else if (r < 3) {
                for (auto& b : row) b = 0;
            } else if (r < 4) {
                // The mask clears the top bit of each nibble, so both pixels stay within 0 to 7:
                // 0xFF becomes 0x77.
                row[rng() % 4] = static_cast<std::uint8_t>(rng() & 0x77);
            }
            // The second bound cuts the last row short: with nbytes 6, the second row writes 2
            // bytes.
            for (std::size_t j = 0; j < 4 && i + j < nbytes; ++j) out[i + j] = row[j];
        }
        break;
    }
    case data_kind::zeros:
        break;
    }
    return out;
}

// Data as games hold it: runs of zero bytes and of 0xFF bytes, rows that
// repeat, and random stretches, cut anywhere (not on block boundaries).
inline bytes game_like(std::size_t nbytes, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < nbytes) {
        const std::size_t n = 1 + rng() % 700;
        switch (rng() % 4) {
        case 0:
            out.insert(out.end(), n, 0x00);
            break;
        case 1:
            out.insert(out.end(), n, 0xFF);
            break;
        case 2: {
            const bytes tiles = make_data(data_kind::tile_like, n, rng());
            out.insert(out.end(), tiles.begin(), tiles.end());
            break;
        }
        default: {
            const bytes noise = make_data(data_kind::random, n, rng());
            out.insert(out.end(), noise.begin(), noise.end());
        }
        }
    }
    out.resize(nbytes);
    return out;
}

} // namespace zvkpack::testing

#endif
