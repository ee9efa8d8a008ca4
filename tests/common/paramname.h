// The name of a parameterized test's row: its label, so that a row is
// Table/Suite.Test/Label in the test program and in CTest alike, and
// `ctest -R 'Label$'` selects it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testutil {

struct ByLabel {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.label;
  }
};

}  // namespace testutil
