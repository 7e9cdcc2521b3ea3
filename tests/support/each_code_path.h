// A test run once on each code path of the encoder and the decoder that a
// native build has, skipped where this build or machine lacks it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp/code_path.h"

namespace grp_test {

// Every path but the WebAssembly row, which only the web page's module has
// (its test there compares the page's files with the tool's, byte for byte).
inline std::vector<grp::CodePath> NativeCodePaths() {
    std::vector<grp::CodePath> paths;
    for (grp::CodePath path : grp::kAllCodePaths)
        if (path != grp::CodePath::kWasmSimd128) paths.push_back(path);
    return paths;
}

// The test's name for a path: the path's own name.
inline std::string CodePathTestName(const ::testing::TestParamInfo<grp::CodePath>& info) {
    return grp::CodePathName(info.param);
}

class OnEachCodePath : public ::testing::TestWithParam<grp::CodePath> {
protected:
    void SetUp() override {
        if (!grp::CodePathAvailable(GetParam())) GTEST_SKIP() << grp::CodePathName(GetParam()) << " not available here";
    }
};

}  // namespace grp_test
