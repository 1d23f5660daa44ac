// The version macros of torvel.h are the project's version, which also names
// the shared object (libtorvel.so.MAJOR.MINOR.PATCH) and the packages.
#include <gtest/gtest.h>

#include "torvel.h"

namespace {

TEST(PublicHeader, VersionIsTheProjectVersion) {
    EXPECT_EQ(TORVEL_VERSION_MAJOR, TORVEL_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(TORVEL_VERSION_MINOR, TORVEL_PROJECT_VERSION_MINOR);
    EXPECT_EQ(TORVEL_VERSION_PATCH, TORVEL_PROJECT_VERSION_PATCH);
}

} // namespace
