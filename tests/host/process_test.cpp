#include "host/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pelkor {
namespace {

TEST(ProgramPath, NamesTheRunningExecutableRatherThanArgv0) {
  std::error_code error;
  if (!std::filesystem::exists("/proc/self/exe", error)) GTEST_SKIP() << "no /proc here";
  std::string path = programPath("not-the-program");
  ASSERT_TRUE(path.starts_with('/')) << path;
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe", error)) << path;
}

TEST(Parameters, LeaveOutTheProgramNameAndKeepEachArgumentWhole) {
  const char* argv[] = {"/usr/bin/pelkor", "3-5", "", "-CCM 0", nullptr};
  EXPECT_EQ(parameters(4, argv), (std::vector<std::string>{"3-5", "", "-CCM 0"}));
  EXPECT_TRUE(parameters(1, argv).empty());
  EXPECT_TRUE(parameters(0, argv).empty());
}

}  // namespace
}  // namespace pelkor
