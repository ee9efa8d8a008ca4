// Output capture for the tests of code that prints through the message printer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testutil {

// Runs fn with standard output captured; PutLine prints with printf, so flush first.
template <typename F>
std::string Captured(F fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace testutil

// Runs the statement in a death-test child whose standard output goes to its standard
// error, and expects the program to end with status 1 and that output to satisfy matcher.
#define KT_EXPECT_FATAL_OUTPUT(statement, matcher) \
  EXPECT_EXIT(                                     \
      {                                            \
        std::fflush(stdout);                       \
        dup2(STDERR_FILENO, STDOUT_FILENO);        \
        statement;                                 \
      },                                           \
      testing::ExitedWithCode(1), matcher)

// Expects the fatal report of the statement to match the regular expression.
#define EXPECT_FATAL_REPORT(statement, regex) \
  KT_EXPECT_FATAL_OUTPUT(statement, testing::ContainsRegex(regex))

// Expects the fatal report of the statement to be exactly the text expected.
#define EXPECT_FATAL_REPORT_EXACTLY(statement, expected) \
  KT_EXPECT_FATAL_OUTPUT(statement, testing::Matcher<const std::string&>(std::string(expected)))
