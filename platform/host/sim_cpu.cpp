// Host backend of the CPU primitives.
#include "platform/host/sim_cpu.h"

#include <setjmp.h>

#include <cstdlib>

#include "platform/cpu.h"

namespace {

constexpr uint32_t kCcsidr64ByteLines = 2;  // LineSize 2: 16 << 2 = 64 bytes

uint64_t gFrequency = 19200000;
uint64_t gCounter = 0;
uint64_t gStep = 1;
uint64_t gReads = 0;
uint32_t gCcsidr = kCcsidr64ByteLines;
std::vector<simcpu::CacheOp> gCacheLog;
jmp_buf *gHaltJump = nullptr;
int gHalts = 0;

}  // namespace

namespace simcpu {

void Reset() {
  gFrequency = 19200000;
  gCounter = 0;
  gStep = 1;
  gReads = 0;
  gCcsidr = kCcsidr64ByteLines;
  gCacheLog.clear();
  gHalts = 0;
}

void SetCounterFrequency(uint64_t Hz) { gFrequency = Hz; }
void SetCounter(uint64_t Start, uint64_t Step) {
  gCounter = Start;
  gStep = Step;
  gReads = 0;
}
uint64_t CounterValue() { return gCounter; }
uint64_t CounterFrequency() { return gFrequency; }
void AdvanceCounter(uint64_t Ticks) { gCounter += Ticks; }
uint64_t CounterReads() { return gReads; }
void SetCcsidr(uint32_t Value) { gCcsidr = Value; }
const std::vector<CacheOp> &CacheLog() { return gCacheLog; }
void ClearCacheLog() { gCacheLog.clear(); }
int HaltCount() { return gHalts; }

bool RunCatchingHalt(const std::function<void()> &Fn) {
  jmp_buf Jump;
  jmp_buf *Previous = gHaltJump;
  gHaltJump = &Jump;
  // The halt never returns, so a test regains control by a long jump; the
  // frames it crosses hold nothing to destroy.
  if (setjmp(Jump) != 0) {  // NOLINT(cert-err52-cpp): see above

    gHaltJump = Previous;
    return true;
  }
  Fn();
  gHaltJump = Previous;
  return false;
}

}  // namespace simcpu

uint64_t ArmReadCntFrq() { return gFrequency; }

uint64_t ArmReadCntPct() {
  const uint64_t Value = gCounter;
  gCounter += gStep;
  ++gReads;
  return Value;
}

uint32_t ArmReadL1DataCcsidr() {
  gCacheLog.push_back({simcpu::Op::ReadCcsidr, 0});
  return gCcsidr;
}

void ArmDcIvac(uintptr_t Address) { gCacheLog.push_back({simcpu::Op::Ivac, Address}); }
void ArmDcCvac(uintptr_t Address) { gCacheLog.push_back({simcpu::Op::Cvac, Address}); }
void ArmDcCivac(uintptr_t Address) { gCacheLog.push_back({simcpu::Op::Civac, Address}); }
void ArmDsbSy() { gCacheLog.push_back({simcpu::Op::DsbSy, 0}); }
void ArmIsb() { gCacheLog.push_back({simcpu::Op::Isb, 0}); }

void CpuDeadLoop() {
  ++gHalts;
  if (gHaltJump != nullptr) {
    longjmp(*gHaltJump, 1);  // NOLINT(cert-err52-cpp): back to RunCatchingHalt
  }
  // No test is watching: a halt outside RunCatchingHalt ends the process.
  std::abort();
}
