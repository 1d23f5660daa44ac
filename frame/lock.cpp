#include "frame/lock.h"

namespace torvel {

constinit recursive_lock library_mutex;

} // namespace torvel
