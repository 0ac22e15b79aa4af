// A buffer whose last byte sits right before an inaccessible page, so any read
// or write past its end faults at once.
#ifndef ZVKPACK_TESTS_GUARDED_BUFFER_H
#define ZVKPACK_TESTS_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace zvkpack::testing {

class guarded_buffer {
  public:
    explicit guarded_buffer(std::size_t nbytes) : nbytes_(nbytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages, then adds one for the guard. With 4096-byte pages, 5000 bytes
        // need 2 data pages and a 12288-byte mapping, and data_ starts at offset 8192 - 5000 =
        // 3192. With nbytes 0 the guard is the only page and data_ points at it.
        const std::size_t data_pages = (nbytes + page - 1) / page;
        map_nbytes_ = (data_pages + 1) * page;
        void* m =
            mmap(nullptr, map_nbytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        map_ = static_cast<std::uint8_t*>(m == MAP_FAILED ? nullptr : m);
        if (map_ != nullptr) mprotect(map_ + data_pages * page, page, PROT_NONE);
        data_ = map_ == nullptr ? nullptr : map_ + data_pages * page - nbytes;
    }
    guarded_buffer(const std::uint8_t* bytes, std::size_t nbytes) : guarded_buffer(nbytes) {
        // Skipped when the mapping failed, which ok() reports, and for zero bytes, so bytes may
        // then be null.
        if (data_ != nullptr && nbytes != 0) std::memcpy(data_, bytes, nbytes);
    }
    ~guarded_buffer() {
        if (map_ != nullptr) munmap(map_, map_nbytes_);
    }
    // The object owns its mapping; a copy would unmap the same range a second time.
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return nbytes_; }
    bool ok() const { return map_ != nullptr; }

  private:
    std::size_t nbytes_;
    std::size_t map_nbytes_ = 0;
    std::uint8_t* map_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

} // namespace zvkpack::testing

#endif
