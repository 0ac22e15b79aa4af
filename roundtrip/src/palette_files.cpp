// Palette files read and written: #RRGGBB lines, GIMP, JASC-PAL, raw RGB and
// console colour-memory words.
#include "failures.h"

#include "zvkpack/picture.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

bool is_text_byte(std::uint8_t b) {
    return b == 9 || b == 10 || b == 13 || (b >= 32 && b < 127);
}

// Text is what an editor writes: printable ASCII, tabs and line ends.
bool looks_like_text(const std::uint8_t* bytes, std::int64_t nbytes) {
    if (nbytes <= 0) return false;
    for (std::int64_t i = 0; i < nbytes; i++)
        if (!is_text_byte(bytes[i])) return false;
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string_view> lines_of(const std::uint8_t* bytes, std::int64_t nbytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes),
                                static_cast<std::size_t>(nbytes));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// At most 40 characters of a line, for a message, never cutting a UTF-8
// sequence (a file read in a format asked for need not be ASCII).
std::string shown(std::string_view line) {
    std::size_t n = std::min<std::size_t>(line.size(), 40);
    while (n > 0 && n < line.size() && (static_cast<std::uint8_t>(line[n]) & 0xC0) == 0x80) n--;
    return std::string(line.substr(0, n));
}

failure bad_line(problem p, std::size_t index, std::string_view line) {
    failure f = job(p);
    f.line = static_cast<std::int64_t>(index) + 1;
    f.text = shown(line);
    return f;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::uint8_t> hex_channel(std::string_view two) {
    const int hi = hex_digit(two[0]), lo = hex_digit(two[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::optional<rgb> hex_colour(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    const auto r = hex_channel(s.substr(1, 2)), g = hex_channel(s.substr(3, 2)),
               b = hex_channel(s.substr(5, 2));
    if (!r || !g || !b) return std::nullopt;
    return rgb{*r, *g, *b};
}

// A decimal number of 1 to 3 digits from the front of s, at most 255.
std::optional<std::uint8_t> take_channel(std::string_view& s) {
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) {
        v = v * 10 + (s[n] - '0');
        n++;
    }
    if (n == 0 || n > 3 || v > 255) return std::nullopt;
    s.remove_prefix(n);
    return static_cast<std::uint8_t>(v);
}

std::size_t skip_blanks(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) n++;
    s.remove_prefix(n);
    return n;
}

// "R G B" (blanks between), then the end or, where a name may follow,
// blanks and anything.
std::optional<rgb> decimal_colour(std::string_view s, bool name_may_follow) {
    const auto r = take_channel(s);
    if (!r || skip_blanks(s) == 0) return std::nullopt;
    const auto g = take_channel(s);
    if (!g || skip_blanks(s) == 0) return std::nullopt;
    const auto b = take_channel(s);
    if (!b) return std::nullopt;
    if (!s.empty() && (!name_may_follow || skip_blanks(s) == 0)) return std::nullopt;
    return rgb{*r, *g, *b};
}

outcome<palette> read_hex_lines(const std::vector<std::string_view>& lines) {
    palette colours;
    for (std::size_t i = 0; i < lines.size(); i++) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty()) continue;
        const auto c = hex_colour(line);
        if (!c) return bad_line(problem::hex_line_bad, i, line);
        colours.push_back(*c);
    }
    return colours;
}

outcome<palette> read_gimp(const std::vector<std::string_view>& lines) {
    palette colours;
    for (std::size_t i = 1; i < lines.size(); i++) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty() || line[0] == '#' || starts_with(line, "Name:") ||
            starts_with(line, "Columns:"))
            continue;
        const auto c = decimal_colour(line, true);
        if (!c) return bad_line(problem::gimp_line_bad, i, line);
        colours.push_back(*c);
    }
    return colours;
}

outcome<palette> read_jasc(const std::vector<std::string_view>& lines) {
    if (lines.size() < 2 || trimmed(lines[1]) != "0100")
        return bad_line(problem::jasc_line_bad, 1, lines.size() < 2 ? "" : trimmed(lines[1]));
    const std::string_view count_text = lines.size() < 3 ? "" : trimmed(lines[2]);
    const outcome<std::int64_t> count = parse_count("", std::string(count_text));
    if (!count.ok() || count.value() > 256) return bad_line(problem::jasc_line_bad, 2, count_text);
    palette colours;
    for (std::size_t i = 3; i < lines.size(); i++) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty()) continue;
        const auto c = decimal_colour(line, false);
        if (!c) return bad_line(problem::jasc_line_bad, i, line);
        colours.push_back(*c);
    }
    if (static_cast<std::int64_t>(colours.size()) != count.value()) {
        failure f = job(problem::jasc_count_mismatch);
        f.count = count.value();
        f.line = static_cast<std::int64_t>(colours.size());
        return f;
    }
    return colours;
}

outcome<palette> read_raw_rgb(const std::uint8_t* bytes, std::int64_t nbytes) {
    if (nbytes % 3 != 0) {
        failure f = job(problem::palette_rgb_length);
        f.nbytes = nbytes;
        return f;
    }
    palette colours;
    for (std::int64_t i = 0; i + 2 < nbytes; i += 3)
        colours.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return colours;
}

// 3 bits of a console colour to 8 bits, 0 to 0 and 7 to 255, rounded.
std::uint8_t widen3(unsigned v) {
    return static_cast<std::uint8_t>((v * 255 * 2 + 7) / 14);
}

// 8 bits to the nearest of the 8 levels.
unsigned narrow3(std::uint8_t v) {
    return (v * 7u + 127) / 255;
}

palette read_colour_words(const std::uint8_t* bytes, std::int64_t nbytes) {
    palette colours;
    for (std::int64_t i = 0; i + 1 < nbytes; i += 2) {
        const unsigned word = static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]);
        colours.push_back(
            {widen3((word >> 1) & 7), widen3((word >> 5) & 7), widen3((word >> 9) & 7)});
    }
    return colours;
}

void append(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

std::string decimal3(const rgb& c, const char* format) {
    char line[32];
    std::snprintf(line, sizeof line, format, c.r, c.g, c.b);
    return line;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

const char* palette_format_name(palette_format f) {
    switch (f) {
    case palette_format::hex_lines:
        return "#RRGGBB colours";
    case palette_format::gimp:
        return "GIMP palette";
    case palette_format::jasc:
        return "JASC-PAL palette";
    case palette_format::raw_rgb:
        return "raw RGB";
    case palette_format::colour_words:
        return "colour memory words";
    }
    return "";
}

const char* palette_format_key(palette_format f) {
    switch (f) {
    case palette_format::hex_lines:
        return "hex";
    case palette_format::gimp:
        return "gpl";
    case palette_format::jasc:
        return "jasc";
    case palette_format::raw_rgb:
        return "rgb";
    case palette_format::colour_words:
        return "words";
    }
    return "";
}

std::optional<palette_format> parse_palette_format(const std::string& key) {
    for (const palette_format f :
         {palette_format::hex_lines, palette_format::gimp, palette_format::jasc,
          palette_format::raw_rgb, palette_format::colour_words})
        if (key == palette_format_key(f)) return f;
    return std::nullopt;
}

std::optional<palette_format> palette_format_for_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string ext = lower(name.substr(dot + 1));
    if (ext == "gpl") return palette_format::gimp;
    if (ext == "pal") return palette_format::jasc;
    if (ext == "txt" || ext == "hex") return palette_format::hex_lines;
    if (ext == "rgb" || ext == "act") return palette_format::raw_rgb;
    if (ext == "bin") return palette_format::colour_words;
    return std::nullopt;
}

outcome<palette_format> detect_palette_format(const std::uint8_t* bytes, std::int64_t nbytes) {
    if (!looks_like_text(bytes, nbytes)) return palette_format::colour_words;
    const std::vector<std::string_view> lines = lines_of(bytes, nbytes);
    const std::string_view first = trimmed(lines[0]);
    if (first == "GIMP Palette") return palette_format::gimp;
    if (first == "JASC-PAL") return palette_format::jasc;
    const std::string_view all(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(nbytes));
    if (starts_with(trimmed(all), "#")) return palette_format::hex_lines;
    return job(problem::palette_text_unknown);
}

outcome<palette> read_palette(const std::uint8_t* bytes, std::int64_t nbytes,
                              std::optional<palette_format> format) {
    if (!format) {
        const outcome<palette_format> detected = detect_palette_format(bytes, nbytes);
        if (!detected.ok()) return detected.error();
        format = detected.value();
    }
    outcome<palette> colours = palette{};
    switch (*format) {
    case palette_format::hex_lines:
        colours = read_hex_lines(lines_of(bytes, nbytes));
        break;
    case palette_format::gimp:
        colours = read_gimp(lines_of(bytes, nbytes));
        break;
    case palette_format::jasc:
        colours = read_jasc(lines_of(bytes, nbytes));
        break;
    case palette_format::raw_rgb:
        colours = read_raw_rgb(bytes, nbytes);
        break;
    case palette_format::colour_words:
        colours = read_colour_words(bytes, nbytes);
        break;
    }
    if (colours.ok() && colours.value().empty()) return job(problem::palette_empty);
    return colours;
}

outcome<palette> sixteen(const palette& colours, std::int64_t first) {
    const auto held = static_cast<std::int64_t>(colours.size());
    if (first < 0 || first > held - palette_colours) {
        failure f = job(problem::palette_too_short);
        f.count = held;
        f.nbytes = first < 0 ? 0 : first;
        return f;
    }
    return palette(colours.begin() + first, colours.begin() + first + palette_colours);
}

std::vector<std::uint8_t> write_palette(const palette& colours, palette_format format) {
    std::vector<std::uint8_t> out;
    switch (format) {
    case palette_format::hex_lines:
        for (const rgb& c : colours) append(out, colour_hex(c) + "\n");
        break;
    case palette_format::gimp:
        append(out, "GIMP Palette\nName: zvkpack\nColumns: 16\n#\n");
        for (std::size_t k = 0; k < colours.size(); k++)
            append(out,
                   decimal3(colours[k], "%3u %3u %3u") + "\tIndex " + std::to_string(k) + "\n");
        break;
    case palette_format::jasc:
        append(out, "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n");
        for (const rgb& c : colours) append(out, decimal3(c, "%u %u %u") + "\r\n");
        break;
    case palette_format::raw_rgb:
        for (const rgb& c : colours) out.insert(out.end(), {c.r, c.g, c.b});
        break;
    case palette_format::colour_words:
        for (const rgb& c : colours) {
            const unsigned word = narrow3(c.b) << 9 | narrow3(c.g) << 5 | narrow3(c.r) << 1;
            out.insert(out.end(), {static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word & 0xFF)});
        }
        break;
    }
    return out;
}

outcome<palette> palette_at(const region_view& region) {
    if (auto bad = check_offset(region.offset, region.file_nbytes)) return *bad;
    constexpr std::int64_t words_nbytes = 2 * palette_colours;
    if (region.file_nbytes - region.offset < words_nbytes || region.nbytes < words_nbytes) {
        failure f = job(problem::palette_past_end);
        f.offset = region.offset;
        f.file_nbytes = region.file_nbytes;
        return f;
    }
    return read_colour_words(region.bytes, words_nbytes);
}

} // namespace zvkpack::roundtrip
