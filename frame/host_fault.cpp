// Countdown fault injection for the host layer: a test says "let the next
// `skip` calls of this kind through, then fail `count`", sweeping skip
// upwards until a run no longer reaches the fault.
#include "frame/host.h"

#include <array>

namespace torvel::host {
namespace {

struct countdown {
    unsigned skip = 0;
    unsigned fail = 0;
    unsigned injected = 0;
};

constinit std::array<countdown, static_cast<std::size_t>(fault::count_)> countdowns{};

countdown &of(fault kind) { return countdowns[static_cast<std::size_t>(kind)]; }

} // namespace

void fail_after(fault kind, unsigned skip, unsigned count) {
    of(kind).skip = skip;
    of(kind).fail = count;
}

void clear_faults() {
    for (countdown &c : countdowns) c.skip = c.fail = 0;
}

unsigned faults_injected(fault kind) { return of(kind).injected; }

bool fault_now(fault kind) {
    countdown &c = of(kind);
    if (c.fail == 0) return false;
    if (c.skip > 0) {
        --c.skip;
        return false;
    }
    --c.fail;
    ++c.injected;
    return true;
}

} // namespace torvel::host
