// The lines a front end reports about a build and about free space.
#include "zvkpack/rebuild.h"

#include <cinttypes>
#include <cstdio>

namespace zvkpack::rebuild {

namespace {

std::string num(std::int64_t n) {
    return std::to_string(n);
}

std::string byte_hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string crc_hex(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, crc);
    return text;
}

// "0x10000 to 0x1031F (800 bytes)"
std::string span(const byte_range& r) {
    return rt::hex_offset(r.start) + " to " + rt::hex_offset(r.end - 1) + " (" +
           num(r.end - r.start) + (r.end - r.start == 1 ? " byte)" : " bytes)");
}

} // namespace

std::string set_line(const set_report& s) {
    std::string line = "set '" + s.name + "'";
    if (!s.moved) line += " at " + rt::hex_offset(s.old_offset);
    line += ": new " + num(s.new_nbytes) + " bytes, old " + num(s.old_nbytes) + " bytes, ";
    if (s.moved)
        line +=
            "moved from " + rt::hex_offset(s.old_offset) + " to " + rt::hex_offset(s.new_offset);
    else
        line += num(std::max(s.old_nbytes - s.new_nbytes, 0)) + " bytes left over";
    line += ", " + num(s.pointers_changed) + " of " + num(s.pointers) +
            (s.pointers == 1 ? " pointer" : " pointers") + " rewritten";
    return line;
}

std::string emptied_line(const byte_range& r, std::uint8_t fill) {
    return "emptied " + span(r) + ", filled with " + byte_hex(fill);
}

std::string hash_line(const char* what, const std::string& path, std::int64_t nbytes,
                      std::uint32_t crc, const std::string& sha1) {
    return std::string(what) + " '" + path + "': " + num(nbytes) + " bytes, CRC32 " + crc_hex(crc) +
           ", SHA-1 " + sha1;
}

std::string run_line(const byte_range& r) {
    return rt::hex_offset(r.start) + " " + rt::hex_offset(r.end) + " " + num(r.end - r.start);
}

std::string extracted_line(const std::string& path, std::int64_t nbytes) {
    return "wrote '" + path + "' (" + num(nbytes) + " bytes)";
}

std::string kept_line(const std::string& path) {
    return "kept '" + path + "', which exists already; remove it to extract the set again";
}

std::string patch_line(const std::string& path, std::int64_t nbytes) {
    return extracted_line(path, nbytes);
}

} // namespace zvkpack::rebuild
