// The library lock, and the wait of a thread that finds it held: a few
// spins, then yields, then naps that grow to a millisecond, so that a
// thread waiting out a message box on another thread costs next to nothing.
#include "frame/lock.h"

#include <chrono>
#include <thread>

namespace torvel {

constinit recursive_lock library_mutex;

void recursive_lock::wait_for_it() {
    constexpr unsigned spins = 64;
    constexpr unsigned yields = 64;
    constexpr auto longest_nap = std::chrono::microseconds(1000);
    auto nap = std::chrono::microseconds(10);
    for (unsigned attempt = 0;; ++attempt) {
        std::uint32_t expected = 0;
        if (held_.load(std::memory_order_relaxed) == 0 &&
            held_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (attempt < spins) continue;
        if (attempt < spins + yields) {
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(nap);
        if (nap < longest_nap) nap *= 2;
    }
}

} // namespace torvel
