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

TEST_F(Pool, FreeMapsEveryErrorToFail) {
  int NotFromPool = 0;
  EXPECT_EQ(Funcs().Free(&NotFromPool), RES_FAIL);
  void *Block = nullptr;
  ASSERT_EQ(Funcs().Alloc(8, &Block), RES_OK);
  Sim->SetFreeStatus(EFI_DEVICE_ERROR);
  EXPECT_EQ(Funcs().Free(Block), RES_FAIL);
  EXPECT_EQ(Console(), "");
}

}  // namespace
