#include "frame/lock.h"

namespace torvel {

std::recursive_mutex &library_mutex() {
    // Never destroyed: the unload routine takes it after static destructors.
    static std::recursive_mutex &mutex = *new std::recursive_mutex;
    return mutex;
}

} // namespace torvel
