// Host backend of the CPU primitives: a counter that advances as it is
// read, a recorded log of cache operations and barriers, and a halt that a
// test can observe.
#ifndef ZELSYS_PLATFORM_HOST_SIM_CPU_H_
#define ZELSYS_PLATFORM_HOST_SIM_CPU_H_

#include <stdint.h>

#include <functional>
#include <vector>

namespace simcpu {

enum class Op { Ivac, Cvac, Civac, DsbSy, Isb, ReadCcsidr };
struct CacheOp {
  Op Kind;
  uintptr_t Address;  // 0 for barriers and register reads
  bool operator==(const CacheOp &Other) const {
    return Kind == Other.Kind && Address == Other.Address;
  }
};

// Back to power-on values: frequency 19.2 MHz, counter 0 advancing by 1 per
// read, CCSIDR line size 64 bytes, empty cache log.
void Reset();

void SetCounterFrequency(uint64_t Hz);
// The counter reads Start first, then advances by Step on every read.
void SetCounter(uint64_t Start, uint64_t Step);
uint64_t CounterValue();
uint64_t CounterFrequency();
// Moves the counter on by Ticks without a read (time passing in a stall).
void AdvanceCounter(uint64_t Ticks);
uint64_t CounterReads();

void SetCcsidr(uint32_t Value);
const std::vector<CacheOp> &CacheLog();
void ClearCacheLog();

// Runs Fn; returns true when it ended in CpuDeadLoop (the halt), false when
// it returned normally.
bool RunCatchingHalt(const std::function<void()> &Fn);
// Number of halts seen since Reset.
int HaltCount();

}  // namespace simcpu

#endif  // ZELSYS_PLATFORM_HOST_SIM_CPU_H_
