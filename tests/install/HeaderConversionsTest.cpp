// The header's conversions between a double and the 10-byte extended
// field, checked on a table of values against the compiler's long double
// (the x87 format on this machine), bit for bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tarvesk/TaskRecord.h"

static_assert(LDBL_MANT_DIG == 64, "the reference conversions need the x87 extended format");

namespace {

using Field = std::uint8_t[TARVESK_EXTENDED_SIZE];

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
double FromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
long double Extended(std::uint64_t significand, unsigned signAndExponent) {
  long double v = 0;
  std::memcpy(&v, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &signAndExponent, 2);
  return v;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kTrue = std::numeric_limits<double>::denorm_min();

std::vector<double> DoubleTable() {
  std::vector<double> t = {0.0,  -0.0,   kTrue,  -kTrue, 3 * kTrue, kMin - kTrue, kMin, -kMin,
                           DBL_MAX, -DBL_MAX, kInf, -kInf, 1.0, -1.0, 0.9, 0.035, 1e-300,
                           1e300, 100.92, 0.00011236, FromBits(0x000FFFFFFFFFFFFFull),
                           FromBits(0x0000000000001234ull), FromBits(0x7FEFFFFFFFFFFFFEull)};
  return t;
}

TEST(DoubleToExtended, EqualsTheCompilersWideningBitForBit) {
  for (double d : DoubleTable()) {
    Field field;
    TarveskDoubleToExtended(d, field);
    const long double expected = d;
    EXPECT_EQ(std::memcmp(field, &expected, TARVESK_EXTENDED_SIZE), 0) << d;
  }
}

TEST(DoubleToExtended, KeepsTheSignAndPayloadOfANaN) {
  for (std::uint64_t bits : {0x7FF8000000000001ull, 0xFFF8000000000000ull, 0x7FF4000000000abcull}) {
    Field field;
    TarveskDoubleToExtended(FromBits(bits), field);
    std::uint64_t significand;
    std::memcpy(&significand, field, 8);
    EXPECT_EQ(significand, (1ull << 63) | ((bits & 0xFFFFFFFFFFFFFull) << 11)) << std::hex << bits;
    EXPECT_EQ(field[9] >> 7, static_cast<int>(bits >> 63));
    EXPECT_EQ(((field[9] & 0x7F) << 8) | field[8], 0x7FFF);
  }
}

// The header's documented difference from the x87: a signalling NaN keeps
// its quiet bit (bit 62) clear, where the x87's load of the double sets it.
TEST(DoubleToExtended, KeepsASignallingNaNSignallingWhereTheX87QuietsIt) {
  constexpr std::uint64_t kQuietBit = 1ull << 62;
  volatile double signalling = FromBits(0x7FF4000000000abcull);
  Field field;
  TarveskDoubleToExtended(signalling, field);
  std::uint64_t helper;
  std::memcpy(&helper, field, 8);
  EXPECT_EQ(helper & kQuietBit, 0u);
  const long double loaded = signalling;
  std::uint64_t x87;
  std::memcpy(&x87, &loaded, 8);
  EXPECT_NE(x87 & kQuietBit, 0u);
  EXPECT_EQ(helper | kQuietBit, x87);  // the same NaN but for that bit
}

// Extended values, among them those that lie between two doubles.
std::vector<long double> ExtendedTable() {
  std::vector<long double> t = {0.0L, -0.0L, 0.9L, -0.9L, 0.1L, 1.0L / 3, 2.0L / 3, 0.035L, 1666.66667L};
  for (double d : DoubleTable()) t.push_back(d);
  const long double one = 1.0L, ulp = std::ldexp(1.0L, -52);
  t.push_back(one + ulp / 2);             // tie, even below: rounds down to 1
  t.push_back(one + ulp + ulp / 2);       // tie, odd below: rounds up
  t.push_back(one + ulp / 2 + ulp / 2048);  // just above the tie
  t.push_back(one + ulp / 2 - ulp / 2048);  // just below it
  t.push_back(std::nextafter(2.0L, 0.0L));  // rounds up into the next binade
  t.push_back(LDBL_MAX);                    // overflows to infinity
  t.push_back(-LDBL_MAX);
  t.push_back(static_cast<long double>(DBL_MAX) * (1 + ulp / 4));  // below the halfway point: DBL_MAX
  t.push_back(std::nextafter(static_cast<long double>(DBL_MAX), LDBL_MAX) + std::ldexp(1.0L, 970));  // overflows
  t.push_back(LDBL_MIN);                        // far below the denormals: zero
  t.push_back(static_cast<long double>(kTrue) / 2);   // tie with zero: even, zero
  t.push_back(static_cast<long double>(kTrue) * 0.75L);  // rounds up to the smallest denormal
  t.push_back(static_cast<long double>(kTrue) * 1.5L);   // tie between 1 and 2: 2
  t.push_back(static_cast<long double>(kTrue) * 2.5L);   // tie between 2 and 3: 2
  t.push_back(static_cast<long double>(kMin) - static_cast<long double>(kTrue) / 2);  // rounds up to kMin
  t.push_back(static_cast<long double>(kMin) * 0.3L);
  t.push_back(std::numeric_limits<long double>::infinity());
  t.push_back(-std::numeric_limits<long double>::infinity());
  t.push_back(std::numeric_limits<long double>::denorm_min());  // an extended denormal
  t.push_back(Extended(0x8000000000000001ull, 0x0000));         // a pseudo-denormal, read by value
  t.push_back(Extended(0x4000000000000000ull, 0x3FFF));         // an unnormal: the default NaN
  t.push_back(Extended(0x0000000000000000ull, 0x7FFF));         // a pseudo-infinity: the same
  return t;
}

TEST(ExtendedToDouble, RoundsAsTheCompilersNarrowingBitForBit) {
  for (long double v : ExtendedTable()) {
    Field field;
    std::memcpy(field, &v, TARVESK_EXTENDED_SIZE);
    const double expected = static_cast<double>(v);
    const double got = TarveskExtendedToDouble(field);
    EXPECT_EQ(Bits(got), Bits(expected)) << static_cast<double>(v) << " (" << std::hexfloat << v << ")";
  }
}

TEST(ExtendedToDouble, ANaNStaysANaNWithItsSign) {
  for (unsigned se : {0x7FFFu, 0xFFFFu}) {
    for (std::uint64_t sig : {0xC000000000000000ull, 0x8000000000000001ull, 0xC123456789ABCDEFull}) {
      Field field;
      std::memcpy(field, &sig, 8);
      field[8] = se & 0xFF;
      field[9] = se >> 8;
      const double got = TarveskExtendedToDouble(field);
      EXPECT_TRUE(std::isnan(got));
      EXPECT_EQ(std::signbit(got), se == 0xFFFFu);
      const long double v = Extended(sig, se);
      EXPECT_EQ(Bits(got), Bits(static_cast<double>(v))) << std::hex << sig;
    }
  }
}

TEST(ExtendedToDouble, EveryDoubleComesBackUnchanged) {
  for (double d : DoubleTable()) {
    Field field;
    TarveskDoubleToExtended(d, field);
    EXPECT_EQ(Bits(TarveskExtendedToDouble(field)), Bits(d)) << d;
  }
}

TEST(StartInputs, DefaultsAreTheNearestExtendedRealsOfTheDecimals) {
  TarveskStartInputs in;
  std::memset(&in, 0x5A, sizeof in);
  TarveskDefaultStartInputs(&in);
  const long double curvature = 0.9L, forcing = 0.5L;
  EXPECT_EQ(std::memcmp(in.CurvatureConstant, &curvature, TARVESK_EXTENDED_SIZE), 0);
  EXPECT_EQ(std::memcmp(in.ForcingLimit, &forcing, TARVESK_EXTENDED_SIZE), 0);
  EXPECT_EQ(in.MethodCode, 1);
  EXPECT_EQ(in.InnerStepLimit, 10);
  EXPECT_EQ(in.HistoryDepth, 5);
  for (double y : in.Y) EXPECT_EQ(y, 0.0);
}

TEST(StartRecord, HoldsTheInputsAtTheirOffsetsAndZeroElsewhere) {
  TarveskStartInputs in;
  TarveskDefaultStartInputs(&in);
  in.MethodCode = 6;
  in.InnerStepLimit = -3;
  in.HistoryDepth = 77;
  TarveskDoubleToExtended(0.25, in.ForcingLimit);
  for (int i = 0; i < 7; ++i) in.Y[i] = 100 + i;
  std::vector<std::uint8_t> bytes(sizeof(TaskRecord), 0xEE);
  TaskRecord* record = reinterpret_cast<TaskRecord*>(bytes.data());
  TarveskFillStartRecord(record, &in);

  auto get32 = [&](int at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(get32(4), 6);
  EXPECT_EQ(get32(16), 0);
  EXPECT_EQ(get32(24), -3);
  EXPECT_EQ(get32(60), 77);
  EXPECT_EQ(std::memcmp(bytes.data() + 32, in.CurvatureConstant, 10), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 48, in.ForcingLimit, 10), 0);
  for (int i = 1; i <= 7; ++i) {
    double x, y;
    std::memcpy(&x, bytes.data() + 128 + 16 * i, 8);
    std::memcpy(&y, bytes.data() + 136 + 16 * i, 8);
    EXPECT_EQ(y, 100 + i - 1);
    EXPECT_EQ(x, i < 7 ? 17.0 * (i - 1) : 100.92);
  }
  std::vector<bool> set(bytes.size(), false);
  for (int at : {4, 24, 60}) {
    for (int k = 0; k < 4; ++k) set[at + k] = true;
  }
  for (int k = 0; k < 10; ++k) set[32 + k] = set[48 + k] = true;
  for (int k = 128 + 16; k < 128 + 16 * 8; ++k) set[k] = true;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (!set[k]) {
      EXPECT_EQ(bytes[k], 0) << "offset " << k;
    }
  }
}

}  // namespace
