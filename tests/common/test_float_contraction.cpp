// Floating-point contraction is off for the whole build (cmake/TavikWarnings.cmake). Compilers for
// x86_64 without FMA never fuse a multiply with an add; those for 64-bit ARM do by default, and a
// fused result is rounded once instead of twice, so the same source would give different bits on
// the delivery platform. Where a fused multiply-add is wanted, the code says so with std::fma.
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Out of line and fed at run time, so that it runs as compiled rather than folded by the compiler.
[[gnu::noinline]] double product_minus(double a, double b, double c) { return a * b - c; }

TEST(FloatContraction, MultiplyThenAddRoundsTwiceAndStdFmaOnce) {
    // (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60: rounded to double it is 1, fused it keeps the 2^-60.
    volatile double a = 1.0 + std::ldexp(1.0, -30);
    volatile double b = 1.0 - std::ldexp(1.0, -30);
    volatile double c = 1.0;
    EXPECT_EQ(product_minus(a, b, c), 0.0);
    EXPECT_EQ(std::fma(a, b, -c), -std::ldexp(1.0, -60));
}

}  // namespace
