// While one of these lives, a disagreement that the fuzz targets' checks
// find (fuzz/check.h) is a failure of the running test, at the check's
// place, instead of an abort.
#pragma once

#include <gtest/gtest.h>

#include "models/check.h"

namespace torvel::test {

class fuzz_failures_fail_the_test {
public:
    fuzz_failures_fail_the_test() { models::set_failure_handler(record); }
    ~fuzz_failures_fail_the_test() { models::set_failure_handler(nullptr); }
    fuzz_failures_fail_the_test(const fuzz_failures_fail_the_test &) = delete;
    fuzz_failures_fail_the_test &operator=(const fuzz_failures_fail_the_test &) = delete;

private:
    static void record(const char *what, const char *file, int line) {
        ADD_FAILURE_AT(file, line) << "expected: " << what;
    }
};

} // namespace torvel::test
