// The progress line. It is cleared with blanks rather than a terminal
// control sequence, which a Windows console might print as it is.
#include "cli/progress.h"

#include <cstdio>

#include "cli/system.h"

namespace torvel::cli {
namespace {

constexpr int line_width = 60;

} // namespace

progress::progress(std::uint32_t total) : shown_(is_terminal(stderr) && !is_terminal(stdout)), total_(total) {}

progress::~progress() {
    if (written_) std::fprintf(stderr, "\r%*s\r", line_width, "");
}

void progress::show(std::uint32_t number) {
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(100.0 * number / total_);
    std::fprintf(stderr, "\rtorvel: record %lu of %lu (%u%%)", static_cast<unsigned long>(number),
                 static_cast<unsigned long>(total_), percent > 100 ? 100u : percent);
    std::fflush(stderr);
    written_ = true;
}

} // namespace torvel::cli
