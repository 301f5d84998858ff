// Socket tests run on both write paths of the loop: writev, and io_uring
// where the system offers it (skipped otherwise).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/Loop.h"

namespace nettest {

inline const auto kWritePaths = ::testing::Values(net::WriteMode::kWritev, net::WriteMode::kUring);

inline std::string WritePathName(const ::testing::TestParamInfo<net::WriteMode>& info) {
    return info.param == net::WriteMode::kUring ? "uring" : "writev";
}

}  // namespace nettest

// In SetUp of a fixture whose loop was made with GetParam().
#define SKIP_UNLESS_WRITE_PATH(loop)                                       \
    if ((loop).Mode() != GetParam()) {                                     \
        GTEST_SKIP() << "io_uring unavailable: " << (loop).UringRefusal(); \
    }
