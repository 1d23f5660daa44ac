// The library's one lock. Every export holds it for its whole call, message
// boxes included, so that clients on several threads see the calls one at a
// time, as the original host ran them. Internal code never takes it.
#pragma once

#include <mutex>

namespace torvel {

std::recursive_mutex &library_mutex();

// Holds the library lock for the life of the object.
class library_lock {
public:
    library_lock() { library_mutex().lock(); }
    ~library_lock() { library_mutex().unlock(); }
    library_lock(const library_lock &) = delete;
    library_lock &operator=(const library_lock &) = delete;
};

} // namespace torvel
