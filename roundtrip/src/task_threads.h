// Independent tasks shared out among threads, for the round trip's work on
// large inputs.
#ifndef ZVKPACK_ROUNDTRIP_TASK_THREADS_H
#define ZVKPACK_ROUNDTRIP_TASK_THREADS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <vector>

#if defined(ZVKPACK_FIND_THREADS)
#include <thread>
#endif

namespace zvkpack::roundtrip::detail {

// Tasks 0 .. count-1, each run once as task(thread, i), taken in turn by up
// to threads - 1 threads started at once (thread indices 1 and up) and by
// this thread in wait() (index 0), so that this thread can do other work
// meanwhile. A build without threads, or a system that starts none, runs
// them all in wait(). The tasks must not throw.
class task_threads {
  public:
    using task = std::function<void(std::int32_t thread, std::int32_t i)>;

    task_threads(std::int32_t threads, std::int32_t count, task run)
        : run_(std::move(run)), count_(count) {
#if defined(ZVKPACK_FIND_THREADS)
        for (std::int32_t t = 1; t < threads && t < count; ++t) {
            try {
                started_.emplace_back([this, t] { work(t); });
            } catch (const std::system_error&) {
                break; // the threads there are take its tasks
            }
        }
#else
        (void)threads;
#endif
    }
    task_threads(const task_threads&) = delete;
    task_threads& operator=(const task_threads&) = delete;
    ~task_threads() {
        wait();
    }

    void wait() {
        work(0);
#if defined(ZVKPACK_FIND_THREADS)
        for (std::thread& t : started_) t.join();
        started_.clear();
#endif
    }

  private:
    void work(std::int32_t thread) {
        for (std::int32_t i = next_++; i < count_; i = next_++) run_(thread, i);
    }

    task run_;
    std::int32_t count_;
    std::atomic<std::int32_t> next_{0};
#if defined(ZVKPACK_FIND_THREADS)
    std::vector<std::thread> started_;
#endif
};

} // namespace zvkpack::roundtrip::detail

#endif
