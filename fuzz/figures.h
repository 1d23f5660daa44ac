// The targets' side of fuzz_figures: the counts they raise.
#pragma once

#include "fuzz/targets.h"

namespace torvel::fuzz {

fuzz_figures &counted();

} // namespace torvel::fuzz
