/*
 * A device model mapped from C (zelsys_hw/host_model.h), as a C host test
 * of a driver maps one: the driver's register calls reach the model's
 * callbacks at their offset and width, the access log keeps them with the
 * doorbell marked, and a mapping that overlaps another, or an access no
 * model claims, is a fault reported to the test's handler. Exit status 0
 * when every check held.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zelsys_hw/host_model.h"
#include "zelsys_hw/registers.h"

static int gFailures;
#define CHECK(Condition)                                                      \
  do {                                                                        \
    if (!(Condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #Condition); \
      ++gFailures;                                                            \
    }                                                                         \
  } while (0)

/* excerpt: begin c-model */
/* A device of two registers: a counter at 0x0 that counts its reads, and
 * a doorbell at 0x4 that records what was rung. */
typedef struct CounterModel {
  uint32_t Reads;
  uint32_t Rung;
  unsigned LastWidth;
} CounterModel;

static uint64_t CounterRead(void *Context, uint64_t Offset, unsigned Width) {
  CounterModel *Model = (CounterModel *)Context;
  Model->LastWidth = Width;
  return Offset == 0x0 ? ++Model->Reads : 0;
}

static void CounterWrite(void *Context, uint64_t Offset, uint64_t Value, unsigned Width) {
  CounterModel *Model = (CounterModel *)Context;
  Model->LastWidth = Width;
  if (Offset == 0x4) {
    Model->Rung = (uint32_t)Value;
  } else {
    zelsys_hw_model_fault("counter: a write to a register it does not have");
  }
}

static const ZelHwModelOps kCounterOps = {CounterRead, CounterWrite};
static char gLastFault[256];
static void OnFault(const char *Message) { snprintf(gLastFault, sizeof gLastFault, "%s", Message); }
/* excerpt: end c-model */

int main(void) {
  CounterModel Counter = {0, 0, 0};
  /* excerpt: begin c-model-map */
  zelsys_hw_model_reset();
  zelsys_hw_model_on_fault(OnFault); /* a fault fails the test below */
  CHECK(zelsys_hw_model_map(0x9030000, 0x100, &kCounterOps, &Counter) == 0);
  /* excerpt: end c-model-map */

  /* Reads and writes reach the model at their offset and width. */
  CHECK(ZelHwRead32(0x9030000) == 1);
  CHECK(ZelHwRead32(0x9030000) == 2 && Counter.LastWidth == 4);
  CHECK(ZelHwRead16(0x9030000) == 3 && Counter.LastWidth == 2);
  ZelHwDoorbell32(0x9030004, 0xCAFE);
  CHECK(Counter.Rung == 0xCAFE && Counter.LastWidth == 4);
  CHECK(zelsys_hw_model_fault_count() == 0);

  /* The log keeps each access as made; only the doorbell is marked. */
  CHECK(zelsys_hw_model_access_count() == 4);
  ZelHwAccess Access;
  CHECK(zelsys_hw_model_access(3, &Access) == 1);
  CHECK(Access.Address == 0x9030004 && Access.Value == 0xCAFE && Access.IsWrite == 1 &&
        Access.IsDoorbell == 1 && Access.Width == 4);
  CHECK(zelsys_hw_model_access(0, &Access) == 1 && Access.IsWrite == 0 && Access.IsDoorbell == 0);
  CHECK(zelsys_hw_model_access(4, &Access) == 0);

  /* A model's own fault, an overlapping mapping, an access nobody claims:
   * each reaches the handler, and the model keeps its state. */
  ZelHwWrite32(0x9030008, 1);
  CHECK(zelsys_hw_model_fault_count() == 1 && strstr(gLastFault, "counter:") != NULL);
  CHECK(zelsys_hw_model_map(0x90300F0, 0x100, &kCounterOps, &Counter) == -1);
  CHECK(zelsys_hw_model_map(0x9040000, 0, &kCounterOps, &Counter) == -1);
  CHECK(zelsys_hw_model_fault_count() == 3);
  gLastFault[0] = '\0';
  (void)ZelHwRead32(0x9030100); /* one past the mapping */
  CHECK(zelsys_hw_model_fault_count() == 4 && strstr(gLastFault, "0x9030100") != NULL);
  CHECK(Counter.Reads == 3);

  /* A reset removes the mapping: the same address is unclaimed. */
  zelsys_hw_model_reset();
  zelsys_hw_model_on_fault(OnFault);
  CHECK(zelsys_hw_model_fault_count() == 0 && zelsys_hw_model_access_count() == 0);
  (void)ZelHwRead32(0x9030000);
  CHECK(zelsys_hw_model_fault_count() == 1 && Counter.Reads == 3);

  zelsys_hw_model_on_fault(NULL);
  zelsys_hw_model_reset();
  if (gFailures != 0) {
    fprintf(stderr, "%d checks failed\n", gFailures);
    return 1;
  }
  printf("C model mapping: every check held\n");
  return 0;
}
