// The picture fixtures of tests/fixtures/pictures as the C++ tests read
// them: each picture with what it must come back as (expected.txt), and the
// tiles an edit of the examples' sheet gives.
#ifndef ZVKPACK_TESTS_PICTURE_FIXTURES_H
#define ZVKPACK_TESTS_PICTURE_FIXTURES_H

#include "support/bytes.h"
#include "zvkpack/picture.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvkpack::testing {

// A line of expected.txt: the picture, "palette.gpl" or "none", the reading
// or "refused", and the edit or the message in zvk's words.
struct picture_case {
    std::string name, palette, reading, detail;
};

inline std::vector<picture_case> picture_cases(const std::string& fixtures_dir) {
    std::vector<picture_case> cases;
    std::ifstream list(fixtures_dir + "/expected.txt");
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        picture_case c;
        std::getline(fields, c.name, '\t');
        std::getline(fields, c.palette, '\t');
        std::getline(fields, c.reading, '\t');
        std::getline(fields, c.detail);
        cases.push_back(c);
    }
    return cases;
}

// The tiles after an edit "rect x0 y0 x1 y1 index" (a filled rectangle, both
// corners in it) on their sheet of 16 columns, or "mask 0xHH" (each byte ANDed
// with HH); "-" leaves them.
inline bytes edited_tiles(const bytes& tiles, const std::string& edit) {
    namespace rt = zvkpack::roundtrip;
    if (edit == "-") return tiles;
    if (edit.rfind("mask ", 0) == 0) {
        const auto mask = static_cast<std::uint8_t>(std::stoul(edit.substr(5), nullptr, 16));
        bytes masked = tiles;
        for (auto& b : masked)
            b &= mask;
        return masked;
    }
    std::istringstream in(edit);
    std::string word;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1, index = 0;
    in >> word >> x0 >> y0 >> x1 >> y1 >> index;
    auto sheet = rt::tiles_to_indices(tiles.data(), static_cast<std::int64_t>(tiles.size()), 16,
                                      rt::nibble_order::high)
                     .value();
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            sheet.indices[static_cast<std::size_t>(y * sheet.width + x)] =
                static_cast<std::uint8_t>(index);
    return rt::indices_to_tiles(sheet.indices.data(), sheet.width, sheet.height, sheet.tiles,
                                rt::nibble_order::high);
}

} // namespace zvkpack::testing

#endif
