// Progress of a long dump on standard error: one line, rewritten in place,
// shown only when standard error is a terminal and the output goes
// elsewhere (on the same terminal it would break into the records).
#pragma once

#include <cstdint>

namespace torvel::cli {

class progress {
public:
    // The line is rewritten each time the records written pass a multiple
    // of this many.
    static constexpr std::uint32_t step = 10000;

    explicit progress(std::uint32_t total);
    ~progress(); // clears the line
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    // Records up to `number` are written.
    void at(std::uint32_t number) {
        if (shown_ && number / step != last_ / step) show(number);
        last_ = number;
    }

private:
    void show(std::uint32_t number);

    bool shown_;
    bool written_ = false;
    std::uint32_t total_;
    std::uint32_t last_ = 0;
};

} // namespace torvel::cli
