// A drive's answer stands in for a new question only while it is young.

#include "discs/fresh_answer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pelkor {
namespace {

using namespace std::chrono_literals;
using Clock = FreshAnswer<int>::Clock;

TEST(FreshAnswer, StandsInForANewAnswerOnlyWithinItsLifetime) {
  const Clock::time_point given = Clock::time_point{} + 100s;
  struct Row {
    Clock::duration after;
    bool kept;
  };
  const Row rows[] = {{0ms, true}, {999ms, true}, {1000ms, false}, {5s, false}, {-1ms, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(r.after).count());
    FreshAnswer<int> answer(1s);
    EXPECT_FALSE(answer.at(given).has_value()) << "nothing asked yet";
    answer.keep(7, given);
    EXPECT_EQ(answer.at(given + r.after).has_value(), r.kept);
    EXPECT_EQ(answer.at(given + r.after).value_or(7), 7);
    answer.forget();
    EXPECT_FALSE(answer.at(given).has_value());
  }
}

}  // namespace
}  // namespace pelkor
