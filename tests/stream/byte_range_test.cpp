#include <gtest/gtest.h>

#include "stream/ByteRange.h"

namespace lz::stream {
namespace {

using K = ByteRange::Kind;

struct Case {
  const char* header;
  std::uint64_t size;
  K kind;
  std::uint64_t first;
  std::uint64_t last;
};

TEST(ByteRange, Table) {
  const Case cases[] = {
      {"", 1000, K::kWhole, 0, 0},
      {"bytes=0-99", 1000, K::kPartial, 0, 99},
      {"bytes=500-", 1000, K::kPartial, 500, 999},
      {"bytes=-100", 1000, K::kPartial, 900, 999},
      {"bytes=-5000", 1000, K::kPartial, 0, 999},       // suffix longer than the file: all of it
      {"bytes=900-5000", 1000, K::kPartial, 900, 999},  // end clamped
      {"bytes=999-999", 1000, K::kPartial, 999, 999},
      {"BYTES = 10-20", 1000, K::kWhole, 0, 0},    // "bytes =" is not the unit
      {"Bytes=10-20", 1000, K::kPartial, 10, 20},  // the unit is case-insensitive
      {"bytes= 10 - 20 ", 1000, K::kPartial, 10, 20},
      {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=5000-6000", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},                           // nothing to send of an empty file
      {"bytes=99999999999999999999999-", 1000, K::kUnsatisfiable, 0, 0},  // saturates, no overflow
      {"bytes=0-99999999999999999999999", 1000, K::kPartial, 0, 999},
      {"bytes=20-10", 1000, K::kWhole, 0, 0},  // broken: ignored
      {"bytes=-", 1000, K::kWhole, 0, 0},
      {"bytes=a-b", 1000, K::kWhole, 0, 0},
      {"bytes=10", 1000, K::kWhole, 0, 0},
      {"items=0-10", 1000, K::kWhole, 0, 0},
      {"bytes=0-10,20-30", 1000, K::kWhole, 0, 0},  // several ranges: the whole file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange r = ParseByteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == K::kPartial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

}  // namespace
}  // namespace lz::stream

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
