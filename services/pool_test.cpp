#include "services/pool.h"

#include <gtest/gtest.h>

#include "sim/driver_fixture.h"

namespace {

using Pool = DriverTest;

TEST_F(Pool, AllocAsksForBootServicesDataAndMapsFailure) {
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

// Statuses other than success: errors, and warnings (neither success nor
// error; bit 31 alone is one of them in a 64-bit status).
const EFI_STATUS kNotSuccess[] = {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, 4, 0x80000000};

TEST_F(Pool, EveryStatusButSuccessIsAFailure) {
  for (EFI_STATUS Status : kNotSuccess) {
    void *Block = nullptr;
    Sim->FailAllocationsAfter(0, Status);
    EXPECT_EQ(Funcs().Alloc(16, &Block), RES_FAIL) << std::hex << Status;
    Sim->FailAllocationsAfter(-1);
    ASSERT_EQ(Funcs().Alloc(16, &Block), RES_OK);
    Sim->SetFreeStatus(Status);
    EXPECT_EQ(Funcs().Free(Block), RES_FAIL) << std::hex << Status;
    Sim->SetFreeStatus(EFI_SUCCESS);
  }
  int NotFromPool = 0;
  EXPECT_EQ(Funcs().Free(&NotFromPool), RES_FAIL);
  EXPECT_EQ(Console(), "");
}

}  // namespace
