// Exponents reach +-32767 while a mantissa has at most 77 digits: work on such values must not
// allocate in proportion to the exponent. Counting operator new catches a buffer sized by it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "TypedDataWrapper/TDWExactNumericType.h"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_bytes = 0;
}  // namespace

// The replacements stay out of line: inlined where a new expression's memory is released, they let the
// optimiser pair that allocation with the free() inside and warn of a mismatch (-Wmismatched-new-delete)
// that replacing both functions makes none.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (g_counting) {
        g_bytes += size;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace Tavrin::TypedDataWrapper {
namespace {

// Bytes allocated by action on this thread.
template <typename Action>
std::size_t AllocatedBy(Action action) {
    g_bytes = 0;
    g_counting = true;
    action();
    g_counting = false;
    return g_bytes;
}

// Far below the 32 KiB that a buffer sized by the exponent would take.
constexpr std::size_t kSmall = 512;

TEST(ExactNumericLargeExponents, WorkWithoutProportionalBuffers) {
    const TDWExactNumericType huge = TDWExactNumericType::FromCString("-123456789e32767");
    const TDWExactNumericType tiny = TDWExactNumericType::FromCString("987654321e-32768");
    const TDWExactNumericType zero = TDWExactNumericType::FromCString("0e32767");
    ASSERT_TRUE(huge.IsValid());
    ASSERT_TRUE(tiny.IsValid());
    ASSERT_TRUE(zero.IsValid());

    EXPECT_LT(AllocatedBy([&] {
                  EXPECT_EQ(TDWExactNumericType::Compare(huge, tiny), -1);
                  EXPECT_EQ(TDWExactNumericType::Compare(zero, tiny), -1);
                  EXPECT_EQ(TDWExactNumericType::Compare(huge, huge), 0);
                  EXPECT_EQ(huge.GetPrecision(), 9 + 32767);
                  EXPECT_EQ(tiny.GetPrecision(), 32768);
                  EXPECT_TRUE(tiny.HasFractionalPart());
                  bool flag = false;
                  EXPECT_EQ(huge.GetDouble(flag), -HUGE_VAL);
                  EXPECT_TRUE(flag);
                  EXPECT_EQ(tiny.GetDouble(flag), 0.0);
                  EXPECT_EQ(tiny.GetInt64(flag), 0);
                  EXPECT_FALSE(flag);
                  (void)huge.GetInt64(flag);
                  EXPECT_TRUE(flag);
                  char field[80];
                  std::size_t leading = 0;
                  EXPECT_FALSE(huge.WriteDigits(sizeof(field), field, leading));
                  TDWExactNumericType scaled = tiny;
                  scaled.ExpandScale(40000);
                  EXPECT_FALSE(scaled.IsValid());
              }),
              kSmall);

    // The text itself is long; it is allocated once at its exact size.
    std::string text;
    const std::size_t bytes = AllocatedBy([&] { text = huge.ToString(true); });
    EXPECT_EQ(text.size(), 1 + 9 + 32767u);
    EXPECT_LT(bytes, text.size() + kSmall);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
