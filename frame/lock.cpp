#include "frame/lock.h"

namespace torvel {

TORVEL_LOCK_CONSTINIT recursive_lock library_mutex;

} // namespace torvel
