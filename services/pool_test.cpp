#include "services/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host/driver_fixture.h"
#include "services/copy.h"

namespace {

using Heap = DriverTest;

TEST_F(Heap, AllocAsksForBootServicesDataAndMapsFailure) {
  void *Block = nullptr;
  EXPECT_EQ(Funcs().Alloc(100, &Block), RES_OK);
  EXPECT_NE(Block, nullptr);
  EXPECT_EQ(Sim->LastAllocationSize(), 100u);
  EXPECT_EQ(Sim->LastAllocationType(), EfiBootServicesData);
  EXPECT_EQ(Funcs().Free(Block), RES_OK);

  // The size is widened from 32 bits, never sign-extended.
  Sim->FailNextAllocation();
  EXPECT_EQ(Funcs().Alloc(0xFFFFFFFFu, &Block), RES_FAIL);
  EXPECT_EQ(Sim->LastAllocationSize(), 0xFFFFFFFFull);
  EXPECT_EQ(Console(), "") << "pool failures are silent";
}

TEST_F(Heap, FreeMapsEveryErrorToFail) {
  int NotFromPool = 0;
  EXPECT_EQ(Funcs().Free(&NotFromPool), RES_FAIL);
  void *Block = nullptr;
  ASSERT_EQ(Funcs().Alloc(8, &Block), RES_OK);
  Sim->SetFreeStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(Funcs().Free(Block), RES_FAIL);
  EXPECT_EQ(Console(), "");
}

TEST_F(Heap, BusyWaitTicksAt19_2MHz) {
  struct Case {
    uint32_t Microseconds;
    uint64_t Ticks;
  };
  for (const Case &C : {Case{0, 0}, Case{1, 19}, Case{1000, 19200}, Case{7, 134}}) {
    simcpu::SetCounter(5000, 1);
    EXPECT_EQ(Funcs().BusyWait(C.Microseconds), C.Microseconds);
    // One read sets the target; the loop reads until the counter reaches it.
    EXPECT_EQ(simcpu::CounterReads(), C.Ticks + 1) << C.Microseconds;
  }
}

TEST_F(Heap, BusyWaitLongestDelayDoesNotOverflow) {
  // 0xFFFFFFFF us at 19.2 MHz: the product needs 64 bits.
  simcpu::SetCounter(0, 1ull << 40);
  EXPECT_EQ(Funcs().BusyWait(0xFFFFFFFFu), 0xFFFFFFFFull);
  const uint64_t Ticks = 0xFFFFFFFFull * 19200000ull / 1000000ull;
  EXPECT_EQ(simcpu::CounterReads(), 1 + (Ticks + (1ull << 40) - 1) / (1ull << 40));
}

TEST_F(Heap, LogMapsLevelsAndPrintsMessageAsText) {
  Funcs().Log(0x2000021, 1, "error line");
  Funcs().Log(0x2000021, 3, "warning line");
  Funcs().Log(0x2000021, 4, "information line");
  Funcs().Log(0x2000021, 2, "level two");
  Funcs().Log(0x2000021, 7, "level seven");
  Funcs().Log(0xAB, 3, "value %d and %a", 42, "ignored");
  EXPECT_EQ(Console(),
            "ZELLOG Device [0x2000021]: error line\r\n"
            "ZELLOG Device [0x2000021]: warning line\r\n"
            "ZELLOG Device [0x2000021]: level two\r\n"
            "ZELLOG Device [0x2000021]: level seven\r\n"
            "ZELLOG Device [0xAB]: value %d and %a\r\n");
}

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
  EXPECT_EQ(CopyBounded(Buffer + 1, 5, Buffer, 5), 5u);
  EXPECT_STREQ(Buffer, "aabcde");
}

TEST(CopyHelpers, FillBytesUsesLowByte) {
  unsigned char Buffer[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(FillBytes(Buffer + 1, 0x1FF, 4), Buffer + 1);
  const unsigned char Expected[6] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 6};
  EXPECT_EQ(std::memcmp(Buffer, Expected, 6), 0);
}

}  // namespace
