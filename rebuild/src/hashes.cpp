// CRC32 from zlib; SHA-1 from the system's cryptography: OpenSSL's libcrypto,
// or BCrypt on Windows.
#include "zvkpack/rebuild.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(_WIN32)
// windows.h first: bcrypt.h takes its types.
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace zvkpack::rebuild {

std::uint32_t crc32_of(const std::uint8_t* bytes, std::int64_t nbytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a uInt of bytes at a time.
    constexpr std::int64_t step = std::numeric_limits<uInt>::max() / 2 + 1;
    for (std::int64_t done = 0; done < nbytes; done += step)
        crc = crc32(crc, bytes + done, static_cast<uInt>(std::min(step, nbytes - done)));
    return static_cast<std::uint32_t>(crc);
}

#if defined(_WIN32)
sha1_digest sha1_of(const std::uint8_t* bytes, std::int64_t nbytes) {
    sha1_digest d{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return d;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        constexpr std::int64_t step = std::int64_t{1} << 30;
        for (std::int64_t done = 0; done < nbytes; done += step)
            BCryptHashData(hash, const_cast<PUCHAR>(bytes + done),
                           static_cast<ULONG>(std::min(step, nbytes - done)), 0);
        BCryptFinishHash(hash, d.data(), static_cast<ULONG>(d.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return d;
}
#else
sha1_digest sha1_of(const std::uint8_t* bytes, std::int64_t nbytes) {
    sha1_digest d{};
    unsigned int length = 0;
    EVP_Digest(bytes, static_cast<std::size_t>(nbytes), d.data(), &length, EVP_sha1(), nullptr);
    return d;
}
#endif

std::string sha1_hex(const sha1_digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace zvkpack::rebuild
