// Packs a buffer, finds where its packed blocks end inside a larger "file",
// unpacks them and checks that the data came back; then, where the package
// was built with PNG pictures, writes the tiles as a PNG sheet and reads them
// back (which links libspng through the package).
#include <zvkpack/format.h>
#include <zvkpack/pack.h>
#include <zvkpack/png.h>
#include <zvkpack/roundtrip.h>
#include <zvkpack/unpack.h>

#include <cstdio>
#include <cstring>
#include <vector>

// The libraries do no file I/O, so the package leaves the consumer's file
// offset size (off_t) as the consumer chose it.
#if defined(_FILE_OFFSET_BITS)
#error "the zvkpack package changes _FILE_OFFSET_BITS"
#endif

namespace {

int png_round_trip(const std::vector<std::uint8_t>& tiles) {
    namespace rt = zvkpack::roundtrip;
    if (!rt::png_built()) {
        std::printf("consumer: the package has no PNG pictures\n");
        return 0;
    }
    const auto tiles_nbytes = static_cast<std::int64_t>(tiles.size());
    const auto png = rt::tiles_to_png(tiles.data(), tiles_nbytes, rt::grey_palette(), {});
    if (!png.ok()) {
        std::printf("tiles_to_png failed\n");
        return 1;
    }
    const auto& bytes = png.value();
    const auto back = rt::png_to_tiles(bytes.data(), static_cast<std::int64_t>(bytes.size()), {});
    if (!back.ok() || back.value().tiles != tiles) {
        std::printf("the PNG sheet did not give the tiles back\n");
        return 1;
    }
    std::printf("consumer: %zu bytes of tiles as a PNG of %zu bytes and back\n", tiles.size(),
                bytes.size());
    return 0;
}

} // namespace

int main() {
    std::vector<std::uint8_t> tiles(32 * 10);
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i] = static_cast<std::uint8_t>((i / 4) % 3 * 0x11);

    const auto in_nbytes = static_cast<std::int32_t>(tiles.size());
    const std::int32_t packed_nbytes = zvkpack::pack_measure(tiles.data(), in_nbytes);
    std::vector<std::uint8_t> file(static_cast<std::size_t>(packed_nbytes), zvkpack::fill_value);
    zvkpack::pack_encode(tiles.data(), in_nbytes, file.data());
    file.insert(file.end(), {0xDE, 0xAD, 0xBE, 0xEF}); // whatever follows in a game file

    const auto file_nbytes = static_cast<std::int32_t>(file.size());
    const std::int32_t end = zvkpack::unpack_extent(file.data(), file_nbytes, 10);
    if (end != packed_nbytes - 1) {
        std::printf("packed data ends at %d, expected %d\n", end, packed_nbytes - 1);
        return 1;
    }
    const std::int32_t out_nbytes = zvkpack::unpack_measure(file.data(), end);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_nbytes));
    zvkpack::unpack_decode(file.data(), end, out.data());
    // Without the trailing byte the last group may end early; compare the
    // first nine blocks, which are complete.
    if (out_nbytes != 320 || std::memcmp(out.data(), tiles.data(), 288) != 0) {
        std::printf("round trip failed\n");
        return 1;
    }
    // The round-trip library measures the same blocks.
    zvkpack::roundtrip::region_view region;
    region.bytes = file.data();
    region.nbytes = static_cast<std::int64_t>(file.size());
    region.file_nbytes = region.nbytes;
    zvkpack::roundtrip::amount ten;
    ten.what = zvkpack::roundtrip::amount::unit::blocks;
    ten.count = 10;
    const auto extent = zvkpack::roundtrip::extent(region, ten);
    if (!extent.ok() || extent.value().packed_nbytes != end) {
        std::printf("the round-trip library measures the blocks differently\n");
        return 1;
    }
    std::printf("consumer: %d bytes packed to %d, round trip ok\n", in_nbytes, packed_nbytes);
    return png_round_trip(tiles);
}
