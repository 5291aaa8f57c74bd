/*
 * Checks the copy helpers on small stack buffers, including the bytes next to the written range.
 */
#include "common/copy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CopyHelpers, CopyBoundedCopiesTheSmallerSize) {
  char Destination[11] = "0123456789";
  EXPECT_EQ(CopyBounded(Destination, 4, "abcdefghij", 10), 4u);
  EXPECT_STREQ(Destination, "abcd456789");

  char Other[11] = "0123456789";
  EXPECT_EQ(CopyBounded(Other, 10, "wxyz", 4), 4u);
  EXPECT_STREQ(Other, "wxyz456789") << "the rest is neither cleared nor terminated";

  EXPECT_EQ(CopyBounded(Other, 0, "abc", 3), 0u);
  EXPECT_STREQ(Other, "wxyz456789");
}

TEST(CopyHelpers, CopyBoundedOverlapShiftsInsteadOfRepeating) {
  char Buffer[] = "abcdef";
  // The ranges share four bytes; a plain forward byte copy would spread the first 'a' and give
  // "aaaaaa".
  EXPECT_EQ(CopyBounded(Buffer + 1, 5, Buffer, 5), 5u);
  EXPECT_STREQ(Buffer, "aabcde");
}

TEST(CopyHelpers, FillBytesUsesLowByte) {
  unsigned char Buffer[6] = {1, 2, 3, 4, 5, 6};
  // 0x1FF is cut to 0xFF; the 1 and 6 at the ends must survive.
  EXPECT_EQ(FillBytes(Buffer + 1, 0x1FF, 4), Buffer + 1);
  const unsigned char Expected[6] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 6};
  EXPECT_EQ(std::memcmp(Buffer, Expected, 6), 0);
}

}  // namespace
