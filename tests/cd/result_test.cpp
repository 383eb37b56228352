#include "cd/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pelkor {
namespace {

struct Base {
  virtual ~Base() = default;
  virtual int answer() const { return 0; }
};
struct Derived : Base {
  int answer() const override { return 42; }
};

Result<std::unique_ptr<Base>> make(bool succeed) {
  if (!succeed) return Failure{"cannot make it"};
  return std::make_unique<Derived>();  // becomes the base pointer the result holds
}

TEST(Result, AMoveOnlyValueIsHeldAndMovedOut) {
  Result<std::unique_ptr<Base>> made = make(true);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.reason(), "");
  EXPECT_EQ((*made)->answer(), 42);
  std::unique_ptr<Base> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->answer(), 42);
}

TEST(Result, AFailureKeepsItsReasonAcrossResultTypes) {
  Result<std::unique_ptr<Base>> made = make(false);
  EXPECT_FALSE(made.ok());
  EXPECT_FALSE(made);
  EXPECT_EQ(made.reason(), "cannot make it");

  auto passOn = [](const Result<std::unique_ptr<Base>>& inner) -> Result<void> {
    if (!inner) return inner.failure();
    return {};
  };
  Result<void> passed = passOn(made);
  EXPECT_FALSE(passed.ok());
  EXPECT_EQ(passed.reason(), "cannot make it");
  EXPECT_TRUE(passOn(make(true)).ok());
}

// A caller that has nothing to say still fails: the reason is not the signal.
TEST(Result, AFailureWithoutAReasonIsStillAFailure) {
  Result<int> value = Failure{};
  Result<void> done = Failure{};
  EXPECT_FALSE(value.ok());
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(value.reason(), "");
  EXPECT_TRUE(Result<void>{}.ok());
  EXPECT_TRUE(Result<int>{0}.ok()) << "a value that reads as false is still a success";
}

}  // namespace
}  // namespace pelkor
