#include <cfenv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Called through pointers the compiler cannot see through, so each call reaches the stand-ins rather than
// being folded at compile time.
double (*volatile fmodFn)(double, double) = &fmod;
int (*volatile getRound)() = &fegetround;
int (*volatile setRound)(int) = &fesetround;

TEST(MathsOnDemandTest, FmodGivesTheLibraryResults) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, want;
  };
  for (const Case& c : {Case{7.5, 2, 1.5}, Case{-7.5, 2, -1.5}, Case{7.5, -2, 1.5}, Case{1, inf, 1},
                        Case{1e300, 3, 0}, Case{0.3, 0.1, 0.09999999999999998}, Case{5, 5, 0}}) {
    SCOPED_TRACE(testing::Message() << c.x << " mod " << c.y);
    EXPECT_EQ(fmodFn(c.x, c.y), c.want);
  }
  EXPECT_TRUE(std::isnan(fmodFn(1, 0)));
  EXPECT_TRUE(std::isnan(fmodFn(inf, 1)));
  EXPECT_TRUE(std::signbit(fmodFn(-0.0, 1)));
}

TEST(MathsOnDemandTest, RoundingModeIsReadAndSet) {
  EXPECT_EQ(getRound(), FE_TONEAREST);
  volatile double one = 1, three = 3;
  ASSERT_EQ(setRound(FE_UPWARD), 0);
  EXPECT_EQ(getRound(), FE_UPWARD);
  const double up = one / three;
  ASSERT_EQ(setRound(FE_DOWNWARD), 0);
  const double down = one / three;
  ASSERT_EQ(setRound(FE_TONEAREST), 0);
  EXPECT_GT(up, down);
  EXPECT_EQ(getRound(), FE_TONEAREST);
}

}  // namespace
