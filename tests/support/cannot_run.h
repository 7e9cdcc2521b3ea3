// A test that cannot run here (a tool or a locale missing) is skipped on a
// developer's machine, and fails when CI runs it (CI=true): there a skip
// would pass silently what was never tested.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace grp_test {

inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace grp_test

// Returns from the test: a failure under CI, else a skip, with `why`.
#define GRP_CANNOT_RUN(why)                                              \
    do {                                                                 \
        if (grp_test::UnderCi()) {                                       \
            FAIL() << "cannot run, and CI=true: " << why;                \
        } else {                                                         \
            GTEST_SKIP() << why;                                         \
        }                                                                \
    } while (0)
