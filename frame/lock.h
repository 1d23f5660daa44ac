// The library's one lock. Every export holds it for its whole call, message
// boxes included, so that clients on several threads see the calls one at a
// time, as the original host ran them. It is recursive so that a message
// handler may call the library again. Internal code never takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace torvel {

// A recursive mutex that costs one uncontended lock of a plain mutex: the
// owner check needs no atomic read-modify-write.
class recursive_lock {
public:
    void lock() {
        const std::uintptr_t me = this_thread();
        // Only this thread ever stores its own id, so a relaxed read that
        // finds it is exact.
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    // A number for the calling thread, never 0: the address of a variable
    // that each thread has its own of.
    static std::uintptr_t this_thread() {
        static thread_local const char tag = 0;
        return reinterpret_cast<std::uintptr_t>(&tag);
    }

    std::mutex mutex_;
    std::atomic<std::uintptr_t> owner_{0};
    unsigned depth_ = 0;
};

// The library lock; constant-initialised and never destroyed, so that the
// unload routine can take it after static destructors have run. The mutex
// of winpthreads has no constant initialiser: on Windows the lock is made
// with the static constructors, which all run before DllMain.
#ifdef _WIN32
#define TORVEL_LOCK_CONSTINIT
#else
#define TORVEL_LOCK_CONSTINIT constinit
#endif
extern TORVEL_LOCK_CONSTINIT recursive_lock library_mutex;

// Holds the library lock for the life of the object.
class library_lock {
public:
    library_lock() { library_mutex.lock(); }
    ~library_lock() { library_mutex.unlock(); }
    library_lock(const library_lock &) = delete;
    library_lock &operator=(const library_lock &) = delete;
};

} // namespace torvel
