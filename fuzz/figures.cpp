// The counts the fuzz targets keep of their work, for the run's summary.
#include "fuzz/figures.h"

namespace torvel::fuzz {

fuzz_figures &counted() {
    static fuzz_figures f;
    return f;
}

const fuzz_figures &figures() { return counted(); }

} // namespace torvel::fuzz
