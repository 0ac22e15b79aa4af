// Writes one of the benchmark corpora to a file: make_corpus tiles|random|zeros NBYTES FILE
#include "support/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using zvkpack::testing::data_kind;
    if (argc != 4) {
        std::printf("usage: make_corpus tiles|random|zeros NBYTES FILE\n");
        return 2;
    }
    // zeros is the fallback: a word other than tiles or random selects it too.
    const data_kind kind = std::strcmp(argv[1], "tiles") == 0    ? data_kind::tile_like
                           : std::strcmp(argv[1], "random") == 0 ? data_kind::random
                                                                 : data_kind::zeros;
    // The seed is the one codec_bench passes for its corpora, so equal kinds and sizes ask
    // make_data for the same data.
    const auto data = zvkpack::testing::make_data(kind, std::strtoull(argv[2], nullptr, 10), 1234);
    std::FILE* f = std::fopen(argv[3], "wb");
    // fclose is part of the test because buffered bytes may be written, and fail to be, only then.
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
        std::fclose(f) != 0)
        return 1;
    return 0;
}
