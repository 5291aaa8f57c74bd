/*
 * The shared context area under several processors at once.
 *
 * The client starts the other processors itself with PSCI CPU_ON into
 * smp_entry.S (own stack, FP/SIMD, vectors, the boot processor's MMU and
 * cache settings) and then every processor, this one included, calls slots
 * 37 and 38 of a driver instance of its own on a fresh item, round after
 * round on a freshly reset area. Secondaries never call the firmware: they
 * record what went wrong, and the boot processor reports it at the end.
 * See "The multi-processor run" in qemu/README.md.
 */
#include "client.h"

/* ---- What smp_entry.S provides ---- */

void SmpSecondaryEntry(void);
extern const uint8_t SmpCodeStart[];
extern const uint8_t SmpCodeEnd[];
extern const uint8_t SmpVectors[];
uint64_t SmpPsciHvc(uint64_t Function, uint64_t A1, uint64_t A2, uint64_t A3);
uint64_t SmpPsciSmc(uint64_t Function, uint64_t A1, uint64_t A2, uint64_t A3);
uint64_t SmpReadMpidr(void);
uint64_t SmpReadCounter(void);
uint64_t SmpReadCounterFrequency(void);
void SmpCleanToPoc(const void *Start, uint64_t Length);
void SmpCleanInvalidateToPoc(const void *Start, uint64_t Length);

/* ---- The run's shape ---- */

#define SMP_MAX_CPUS 4
/* Rounds go on for SMP_ROUND_SECONDS, at least SMP_MIN_ROUNDS and at most
 * SMP_MAX_ROUNDS of them: the time, not the count, decides how often a
 * faulty lock gets caught, and a busy host gets fewer rounds. */
#define SMP_MIN_ROUNDS 16
#define SMP_MAX_ROUNDS 128
#define SMP_ROUND_SECONDS 8
#define SMP_OWN 24   /* own names per processor and round, 32 or 48 bytes */
#define SMP_COMMON 4 /* names that every processor races for */
#define SMP_COMMON_SIZE 48
#define SMP_STACK_SIZE 65536u
#define SMP_RUN_SECONDS 40 /* the whole run ends by then, whatever happens */
/* Lookups of a missing name on the full area, the longest walk, per
 * processor and round; they go on while fewer than two processors have
 * found the lock held, for at most SMP_STORM_SECONDS in the whole run. */
#define SMP_STORM_MIN 4
#define SMP_STORM_SECONDS 15
/* Per processor and round: finds of a name nobody creates, re-requests of
 * an own name with its size, and requests with a wrong size (the driver
 * prints those). */
#define SMP_ABSENT_EVERY 8
#define SMP_AGAIN_EVERY 4
#define SMP_MISMATCH_EVERY 12
/* Wrong sizes only in the first rounds: their lines fill the driver-console
 * capture (64 KiB; some 75 bytes a line). */
#define SMP_PRINT_ROUNDS 32
/* A wrong size tells who asked: 16 * ((processor + 1) * 100000 + number). */
#define SMP_MISMATCH_BASE 100000u

#define PSCI_VERSION 0x84000000ull
#define PSCI_CPU_OFF 0x84000002ull
#define PSCI_CPU_ON 0xC4000003ull
#define PSCI_AFFINITY_INFO 0xC4000004ull
#define PSCI_AFFINITY_OFF 1u
#define MPIDR_AFFINITY_MASK 0xFF00FFFFFFull

/* What a secondary reads before its MMU is on; offsets fixed for
 * smp_entry.S. The fault words are written by its vectors. */
typedef struct SmpStart {
  uint64_t Mair;
  uint64_t Tcr;
  uint64_t Ttbr0;
  uint64_t Sctlr;
  uint64_t StackTop;
  uint64_t Conduit;     /* 0 HVC, 1 SMC */
  uint64_t FaultVector; /* vector entry 1 to 16, 0 while none */
  uint64_t FaultEsr;
  uint64_t FaultElr;
  uint64_t FaultFar;
} SmpStart;

void SmpReadTranslation(SmpStart *Start);

UEFI_STATIC_ASSERT(offsetof(SmpStart, StackTop) == 32, "START_STACK");
UEFI_STATIC_ASSERT(offsetof(SmpStart, Conduit) == 40, "START_CONDUIT");
UEFI_STATIC_ASSERT(offsetof(SmpStart, FaultVector) == 48, "START_FAULT_VECTOR");
UEFI_STATIC_ASSERT(offsetof(SmpStart, FaultFar) == 72, "START_FAULT_FAR");

/* One processor. Written by that processor only (the fault words by its
 * vectors); the others read its contexts after a barrier, the boot
 * processor the rest once it is done. */
typedef struct SmpCpu {
  SmpStart Start; /* first: smp_entry.S gets the record's address */
  uint32_t Index; /* 0 is the boot processor */
  uint64_t Mpidr;
  uint32_t Started;
  uint32_t Done;
  /* Every call lands in exactly one of these. */
  uint64_t Calls;
  uint64_t Successes;
  uint64_t LockHeld;
  uint64_t NotFound;
  uint64_t Mismatch;
  uint64_t StormFinds; /* answered lookups of the missing name */
  /* The first wrong answer; Failures counts them all. */
  uint64_t Failures;
  const char *FailWhat;
  uint64_t FailGot;
  uint64_t FailExpected;
  uint32_t FailRound;
  uint64_t FailCallsAll; /* calls made by all processors when it happened */
  /* Wrong-size requests: the next number, and the last one the driver
   * printed (set by the console hook on this processor). */
  uint32_t MismatchNext;
  uint32_t PrintedNumber;
  uint32_t PrintedStored;
  /* This round's contexts. */
  uint8_t *Own[SMP_OWN];
  uint8_t *Common[SMP_COMMON];
} __attribute__((aligned(64))) SmpCpu;

static struct {
  const ZelSysFuncTable *Funcs;
  uint8_t *Area;
  uint32_t CpuCount;
  uint32_t Round;
  uint64_t Deadline;   /* counter value */
  uint64_t StormUntil; /* counter value */
  uint32_t Abort;
  uint32_t BarrierArrived;
  uint32_t BarrierGeneration;
  uint32_t BadWrites; /* driver writes that are no expected line */
  uint32_t RoundsChecked;
  uint32_t Finished;    /* set by the boot processor: no further round */
  uint64_t RoundsUntil; /* counter value */
  uint8_t *CommonAddress[SMP_COMMON];
} gSmp;

static SmpCpu gCpus[SMP_MAX_CPUS];

/* Out is preset to this: the driver leaves it alone on a held lock. */
#define SMP_UNTOUCHED ((void *)(uintptr_t)0x5E1F5E1F5E1F5E10ull)

/* ------------------------------------------------------------------ */
/* Small helpers (no firmware: they run on every processor)            */
/* ------------------------------------------------------------------ */

static uint64_t Psci(uint64_t Function, uint64_t A1, uint64_t A2, uint64_t A3) {
  return gCpus[0].Start.Conduit != 0 ? SmpPsciSmc(Function, A1, A2, A3)
                                     : SmpPsciHvc(Function, A1, A2, A3);
}

static uint32_t Word32(const uint8_t *Address) {
  return (uint32_t)Address[0] | ((uint32_t)Address[1] << 8) | ((uint32_t)Address[2] << 16) |
         ((uint32_t)Address[3] << 24);
}

static uint64_t Word64(const uint8_t *Address) {
  return (uint64_t)Word32(Address) | ((uint64_t)Word32(Address + 4) << 32);
}

static int BytesEqual(const uint8_t *First, const char *Second, size_t Count) {
  for (size_t Index = 0; Index < Count; ++Index) {
    if (First[Index] != (uint8_t)Second[Index]) {
      return 0;
    }
  }
  return 1;
}

static char *PutDigits(char *Out, uint32_t Value, int Width) {
  for (int Index = Width - 1; Index >= 0; --Index) {
    Out[Index] = (char)('0' + Value % 10);
    Value /= 10;
  }
  return Out + Width;
}

/* Names of one length per kind, so that no name begins with another. */
static void OwnName(char Name[12], uint32_t Cpu, uint32_t Round, uint32_t Index) {
  char *Out = Name;
  *Out++ = 'o';
  Out = PutDigits(Out, Cpu, 1);
  Out = PutDigits(Out, Round, 3);
  Out = PutDigits(Out, Index, 2);
  *Out = '\0';
}

static void AbsentName(char Name[12], uint32_t Cpu, uint32_t Round, uint32_t Index) {
  OwnName(Name, Cpu, Round, Index);
  Name[0] = 'x';
}

static void CommonName(char Name[12], uint32_t Round, uint32_t Index) {
  char *Out = Name;
  *Out++ = 'c';
  Out = PutDigits(Out, Round, 3);
  Out = PutDigits(Out, Index, 1);
  *Out = '\0';
}

static uint32_t OwnSize(uint32_t Cpu, uint32_t Index) { return 32 + 16 * ((Cpu + Index) % 2); }

static int Aborted(void) {
  return __atomic_load_n(&gSmp.Abort, __ATOMIC_ACQUIRE) != 0 || SmpReadCounter() > gSmp.Deadline;
}

static void Fail(SmpCpu *Cpu, const char *What, uint64_t Got, uint64_t Expected) {
  if (Cpu->Failures++ == 0) {
    Cpu->FailWhat = What;
    Cpu->FailGot = Got;
    Cpu->FailExpected = Expected;
    Cpu->FailRound = __atomic_load_n(&gSmp.Round, __ATOMIC_RELAXED);
    uint64_t All = 0;
    for (uint32_t Index = 0; Index < gSmp.CpuCount; ++Index) {
      All += __atomic_load_n(&gCpus[Index].Calls, __ATOMIC_RELAXED);
    }
    Cpu->FailCallsAll = All;
  }
  /* One wrong answer decides the run; the others stop soon. */
  __atomic_store_n(&gSmp.Abort, 1, __ATOMIC_RELEASE);
}

/* A secondary's vectors record an exception before it switches off. */
static int Faulted(void) {
  for (uint32_t Index = 1; Index < gSmp.CpuCount; ++Index) {
    if (__atomic_load_n(&gCpus[Index].Start.FaultVector, __ATOMIC_RELAXED) != 0) {
      return 1;
    }
  }
  return 0;
}

/* Every processor waits here until all have arrived. 0 when the run was
 * aborted or the time is up. */
static int Barrier(void) {
  const uint32_t Generation = __atomic_load_n(&gSmp.BarrierGeneration, __ATOMIC_ACQUIRE);
  if (__atomic_add_fetch(&gSmp.BarrierArrived, 1, __ATOMIC_ACQ_REL) == gSmp.CpuCount) {
    __atomic_store_n(&gSmp.BarrierArrived, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&gSmp.BarrierGeneration, Generation + 1, __ATOMIC_RELEASE);
    return !Aborted();
  }
  while (__atomic_load_n(&gSmp.BarrierGeneration, __ATOMIC_ACQUIRE) == Generation) {
    if (Aborted() || Faulted()) {
      __atomic_store_n(&gSmp.Abort, 1, __ATOMIC_RELEASE);
      return 0;
    }
  }
  return !Aborted();
}

/* ------------------------------------------------------------------ */
/* Calls and what each answer means                                    */
/* ------------------------------------------------------------------ */

/* A refusal is only "lock held" while the driver printed nothing else. */
static int OnlyExpectedLines(SmpCpu *Cpu) {
  const uint32_t Bad = __atomic_load_n(&gSmp.BadWrites, __ATOMIC_RELAXED);
  if (Bad != 0) {
    Fail(Cpu, "the driver prints only size mismatches", Bad, 0);
  }
  return Bad == 0;
}

static void CountCall(SmpCpu *Cpu) {
  __atomic_store_n(&Cpu->Calls, Cpu->Calls + 1, __ATOMIC_RELAXED);
}

/* Read by the other processors while the run goes on. */
static void CountHeld(SmpCpu *Cpu) {
  __atomic_store_n(&Cpu->LockHeld, Cpu->LockHeld + 1, __ATOMIC_RELAXED);
}

static uint32_t ContendedCpus(void) {
  uint32_t Count = 0;
  for (uint32_t Index = 0; Index < gSmp.CpuCount; ++Index) {
    Count += __atomic_load_n(&gCpus[Index].LockHeld, __ATOMIC_RELAXED) != 0;
  }
  return Count;
}

/* A context handed out: inside the area behind its first header, 16-byte
 * aligned, its header holding Size and Name, clear of every context this
 * processor holds. */
static int CheckContext(SmpCpu *Cpu, const uint8_t *Context, uint32_t Size, const char *Name) {
  const uintptr_t Area = (uintptr_t)gSmp.Area;
  const uintptr_t At = (uintptr_t)Context;
  if (At < Area + CONTEXT_HEADER_SIZE || At % 16 != 0 || At - Area > SHARED_AREA_SIZE - Size) {
    Fail(Cpu, "context inside the area", At, Area);
    return 0;
  }
  if (Word32(Context) != Size) {
    Fail(Cpu, "stored size", Word32(Context), Size);
    return 0;
  }
  const size_t Length = TextLength(Name);
  if (!BytesEqual(Context + 4, Name, Length) || Context[4 + Length] != 0) {
    Fail(Cpu, "stored name", Word64(Context + 4), 0);
    return 0;
  }
  for (int Kind = 0; Kind < 2; ++Kind) {
    uint8_t *const *Held = Kind == 0 ? Cpu->Own : Cpu->Common;
    const int Count = Kind == 0 ? SMP_OWN : SMP_COMMON;
    for (int Index = 0; Index < Count; ++Index) {
      const uintptr_t Other = (uintptr_t)Held[Index];
      if (Other == 0 || Other == At) {
        continue;
      }
      const uint32_t OtherSize = Word32(Held[Index]);
      if (At < Other + OtherSize && Other < At + Size) {
        Fail(Cpu, "contexts do not overlap", At, Other);
        return 0;
      }
    }
  }
  return 1;
}

/* Slot 37 until it answers; a -1 with out untouched can only be the held
 * lock here (the size matches, the area has room). */
static uint8_t *AllocOk(SmpCpu *Cpu, const char *Name, uint32_t Size) {
  while (!Aborted()) {
    void *Out = SMP_UNTOUCHED;
    const ZelSysResult Result = gSmp.Funcs->AllocSharedContext(Name, Size, 0, &Out);
    CountCall(Cpu);
    if (Result == RES_OK && Out != SMP_UNTOUCHED && Out != NULL) {
      ++Cpu->Successes;
      return CheckContext(Cpu, (uint8_t *)Out, Size, Name) ? (uint8_t *)Out : NULL;
    }
    if (Result != RES_FAIL || Out != SMP_UNTOUCHED) {
      Fail(Cpu, "slot 37 answer", (uint64_t)(uint32_t)Result, (uint64_t)(uintptr_t)Out);
      return NULL;
    }
    CountHeld(Cpu);
    if (!OnlyExpectedLines(Cpu)) {
      return NULL;
    }
  }
  return NULL;
}

/* Slot 38 until it answers: the address, or null for "not found" (the
 * driver writes null), while a held lock leaves out untouched. Returns
 * SMP_UNTOUCHED when the run stopped first. */
static void *Find(SmpCpu *Cpu, const char *Name) {
  while (!Aborted()) {
    void *Out = SMP_UNTOUCHED;
    const ZelSysResult Result = gSmp.Funcs->FindSharedContext(Name, &Out);
    CountCall(Cpu);
    if (Result == RES_OK && Out != SMP_UNTOUCHED && Out != NULL) {
      ++Cpu->Successes;
      return Out;
    }
    if (Result == RES_FAIL && Out == NULL) {
      ++Cpu->NotFound;
      return NULL;
    }
    if (Result != RES_FAIL || Out != SMP_UNTOUCHED) {
      Fail(Cpu, "slot 38 answer", (uint64_t)(uint32_t)Result, (uint64_t)(uintptr_t)Out);
      return SMP_UNTOUCHED;
    }
    CountHeld(Cpu);
  }
  return SMP_UNTOUCHED;
}

static void FindAt(SmpCpu *Cpu, const char *Name, const uint8_t *Expected) {
  void *Found = Find(Cpu, Name);
  if (Found != SMP_UNTOUCHED && Found != Expected) {
    Fail(Cpu, "found at the address handed out", (uint64_t)(uintptr_t)Found,
         (uint64_t)(uintptr_t)Expected);
  }
}

/* An own name asked for with a size of its own: the driver either prints
 * the size mismatch (the console hook on this processor then records the
 * request's number) or refuses silently because the lock is held. */
static void MismatchAnswered(SmpCpu *Cpu, const char *Name, uint32_t Stored) {
  const uint32_t Number = Cpu->MismatchNext++;
  const uint32_t Request = 16u * ((Cpu->Index + 1) * SMP_MISMATCH_BASE + Number);
  while (!Aborted()) {
    void *Out = SMP_UNTOUCHED;
    const ZelSysResult Result = gSmp.Funcs->AllocSharedContext(Name, Request, 0, &Out);
    CountCall(Cpu);
    if (Result != RES_FAIL || Out != SMP_UNTOUCHED) {
      Fail(Cpu, "wrong size refused", (uint64_t)(uint32_t)Result, (uint64_t)(uintptr_t)Out);
      return;
    }
    if (__atomic_load_n(&Cpu->PrintedNumber, __ATOMIC_RELAXED) == Number) {
      ++Cpu->Mismatch;
      if (Cpu->PrintedStored != Stored) {
        Fail(Cpu, "printed stored size", Cpu->PrintedStored, Stored);
      }
      return;
    }
    CountHeld(Cpu);
    if (!OnlyExpectedLines(Cpu)) {
      return;
    }
  }
}

/* ------------------------------------------------------------------ */
/* One processor's work                                                */
/* ------------------------------------------------------------------ */

static void CommonAddressIs(SmpCpu *Cpu, uint32_t Index, uint8_t *Got) {
  uint8_t *Expected = NULL;
  if (!__atomic_compare_exchange_n(&gSmp.CommonAddress[Index], &Expected, Got, 0, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE) &&
      Expected != Got) {
    Fail(Cpu, "a common name at one address", (uint64_t)(uintptr_t)Got,
         (uint64_t)(uintptr_t)Expected);
  }
}

/* Own names created and found again, common names raced for, wrong sizes,
 * names nobody creates. */
static void Hammer(SmpCpu *Cpu, uint32_t Round) {
  char Name[12];
  for (uint32_t Index = 0; Index < SMP_OWN; ++Index) {
    Cpu->Own[Index] = NULL;
  }
  for (uint32_t Index = 0; Index < SMP_COMMON; ++Index) {
    Cpu->Common[Index] = NULL;
  }
  for (uint32_t Index = 0; Index < SMP_OWN && !Aborted(); ++Index) {
    OwnName(Name, Cpu->Index, Round, Index);
    Cpu->Own[Index] = AllocOk(Cpu, Name, OwnSize(Cpu->Index, Index));
    if (Cpu->Own[Index] == NULL) {
      return;
    }
    if (Index < SMP_COMMON) {
      char Common[12];
      CommonName(Common, Round, Index);
      Cpu->Common[Index] = AllocOk(Cpu, Common, SMP_COMMON_SIZE);
      if (Cpu->Common[Index] == NULL) {
        return;
      }
      CommonAddressIs(Cpu, Index, Cpu->Common[Index]);
      FindAt(Cpu, Common, Cpu->Common[Index]);
    }
    /* Every own context so far is found again, while the others are still
     * writing theirs. */
    for (uint32_t Earlier = 0; Earlier <= Index; ++Earlier) {
      OwnName(Name, Cpu->Index, Round, Earlier);
      FindAt(Cpu, Name, Cpu->Own[Earlier]);
    }
    if (Index % SMP_AGAIN_EVERY == SMP_AGAIN_EVERY - 1) {
      OwnName(Name, Cpu->Index, Round, Index - 2);
      uint8_t *Again = AllocOk(Cpu, Name, OwnSize(Cpu->Index, Index - 2));
      if (Again != NULL && Again != Cpu->Own[Index - 2]) {
        Fail(Cpu, "the same name and size give the same context", (uint64_t)(uintptr_t)Again,
             (uint64_t)(uintptr_t)Cpu->Own[Index - 2]);
      }
    }
    if (Index % SMP_MISMATCH_EVERY == SMP_MISMATCH_EVERY - 1 && Round < SMP_PRINT_ROUNDS) {
      OwnName(Name, Cpu->Index, Round, Index - 1);
      MismatchAnswered(Cpu, Name, OwnSize(Cpu->Index, Index - 1));
    }
    if (Index % SMP_ABSENT_EVERY == SMP_ABSENT_EVERY - 1) {
      AbsentName(Name, Cpu->Index, Round, Index);
      void *Found = Find(Cpu, Name);
      if (Found != NULL && Found != SMP_UNTOUCHED) {
        Fail(Cpu, "a name nobody created is not found", (uint64_t)(uintptr_t)Found, 0);
      }
    }
  }
}

/* Every processor finds every name of the round at the address its owner
 * was handed. */
static void FindAll(SmpCpu *Cpu, uint32_t Round) {
  char Name[12];
  for (uint32_t Step = 0; Step < gSmp.CpuCount && !Aborted(); ++Step) {
    const uint32_t Owner = (Cpu->Index + Step) % gSmp.CpuCount;
    for (uint32_t Index = 0; Index < SMP_OWN && !Aborted(); ++Index) {
      OwnName(Name, Owner, Round, Index);
      FindAt(Cpu, Name, gCpus[Owner].Own[Index]);
    }
  }
  for (uint32_t Index = 0; Index < SMP_COMMON && !Aborted(); ++Index) {
    CommonName(Name, Round, Index);
    FindAt(Cpu, Name, gSmp.CommonAddress[Index]);
  }
}

/* Every processor walks the whole chain for a name nobody creates, while
 * the others do the same: on a busy 2-core host the emulated processors may
 * run one after the other for long stretches, so the lookups go on until
 * the lock was found held on two processors (then SMP_STORM_MIN a round). */
static void Storm(SmpCpu *Cpu, uint32_t Round) {
  char Name[12];
  AbsentName(Name, Cpu->Index, Round, 99);
  Name[0] = 'y';
  for (uint32_t Count = 0; !Aborted(); ++Count) {
    if (Count >= SMP_STORM_MIN && (ContendedCpus() >= 2 || SmpReadCounter() > gSmp.StormUntil)) {
      return;
    }
    void *Found = Find(Cpu, Name);
    if (Found != NULL) {
      if (Found != SMP_UNTOUCHED) {
        Fail(Cpu, "a name nobody created is not found", (uint64_t)(uintptr_t)Found, 0);
      }
      return;
    }
    ++Cpu->StormFinds;
  }
}

/* Successful calls per processor and round, as Hammer and FindAll make
 * them. */
static uint64_t SuccessesPerRound(void) {
  const uint64_t Own = SMP_OWN + (uint64_t)SMP_OWN * (SMP_OWN + 1) / 2 + SMP_OWN / SMP_AGAIN_EVERY;
  const uint64_t Common = (uint64_t)SMP_COMMON * 2;
  return Own + Common + (uint64_t)gSmp.CpuCount * SMP_OWN + SMP_COMMON;
}

/* The boot processor, while the others wait: the area as set-up leaves
 * it, the first header only. */
static void ResetArea(void) {
  uint8_t *Area = gSmp.Area;
  for (uint32_t Index = 0; Index < SHARED_AREA_SIZE; ++Index) {
    Area[Index] = 0;
  }
  Area[0] = CONTEXT_HEADER_SIZE;
  for (uint32_t Index = 0; Index < CONTEXT_NAME_MAX; ++Index) {
    Area[4 + Index] = (uint8_t)SHARED_AREA_MARKER[Index];
  }
  for (uint32_t Index = 0; Index < SMP_COMMON; ++Index) {
    gSmp.CommonAddress[Index] = NULL;
  }
}

/* The boot processor, after a round: the whole chain. */
static void CheckChain(SmpCpu *Cpu, uint32_t Round) {
  const uint8_t *Area = gSmp.Area;
  const uint8_t *Headers[SHARED_AREA_SIZE / CONTEXT_HEADER_SIZE];
  uint32_t Count = 0;
  uint32_t Offset = 0;
  while (Offset < SHARED_AREA_SIZE && Word32(Area + Offset) != 0) {
    const uint32_t Size = Word32(Area + Offset);
    if (Size % 16 != 0 || Size < CONTEXT_HEADER_SIZE || Size > SHARED_AREA_SIZE - Offset) {
      Fail(Cpu, "chain: every size sound and inside the area", Size, Offset);
      return;
    }
    if (Word32(Area + Offset + 16) != 0 || Word32(Area + Offset + 28) != 0) {
      Fail(Cpu, "chain: lock word and word 28 zero", Word32(Area + Offset + 16), Offset);
      return;
    }
    Headers[Count++] = Area + Offset;
    Offset += Size;
  }
  if (!BytesEqual(Area, "\x20\0\0\0zelspinlock", 15)) {
    Fail(Cpu, "chain: the first header stays", Word64(Area), Word64(Area + 4));
  }
  for (uint32_t Index = Offset; Index < SHARED_AREA_SIZE; ++Index) {
    if (Area[Index] != 0) {
      Fail(Cpu, "chain: nothing written behind the last context", Index, 0);
      return;
    }
  }
  const uint32_t Expected = 1 + gSmp.CpuCount * SMP_OWN + SMP_COMMON;
  if (Count != Expected) {
    Fail(Cpu, "chain: one context per name", Count, Expected);
    return;
  }
  for (uint32_t First = 0; First < Count; ++First) {
    for (uint32_t Second = First + 1; Second < Count; ++Second) {
      if (BytesEqual(Headers[First] + 4, (const char *)Headers[Second] + 4, 12)) {
        Fail(Cpu, "chain: each name handed out once", First, Second);
        return;
      }
    }
  }
  /* Every context handed out is one the walk reaches, with its name. */
  char Name[12];
  for (uint32_t Owner = 0; Owner < gSmp.CpuCount; ++Owner) {
    for (uint32_t Index = 0; Index < SMP_OWN + SMP_COMMON; ++Index) {
      const uint8_t *Context =
          Index < SMP_OWN ? gCpus[Owner].Own[Index] : gCpus[Owner].Common[Index - SMP_OWN];
      if (Index < SMP_OWN) {
        OwnName(Name, Owner, Round, Index);
      } else {
        CommonName(Name, Round, Index - SMP_OWN);
      }
      uint32_t Reached = 0;
      for (uint32_t Header = 0; Header < Count; ++Header) {
        Reached |= Headers[Header] == Context;
      }
      if (!Reached || !BytesEqual(Context + 4, Name, TextLength(Name) + 1)) {
        Fail(Cpu, "chain: the walk reaches every context", (uint64_t)(uintptr_t)Context, Owner);
        return;
      }
    }
  }
}

static void Work(SmpCpu *Cpu) {
  const int Boot = Cpu->Index == 0;
  for (uint32_t Round = 0;; ++Round) {
    if (Boot) {
      if (Round >= SMP_MAX_ROUNDS ||
          (Round >= SMP_MIN_ROUNDS && SmpReadCounter() > gSmp.RoundsUntil)) {
        gSmp.Finished = 1;
      } else {
        ResetArea();
        __atomic_store_n(&gSmp.Round, Round, __ATOMIC_RELAXED);
      }
    }
    if (!Barrier() || gSmp.Finished) {
      return;
    }
    Hammer(Cpu, Round);
    if (!Barrier()) {
      return;
    }
    FindAll(Cpu, Round);
    Storm(Cpu, Round);
    if (!Barrier()) {
      return;
    }
    if (Boot) {
      CheckChain(Cpu, Round);
      gSmp.RoundsChecked += Cpu->Failures == 0;
    }
  }
}

/* Where the secondaries go once their MMU is on (smp_entry.S). */
void SmpSecondaryMain(SmpCpu *Cpu);
void SmpSecondaryMain(SmpCpu *Cpu) {
  __atomic_store_n(&Cpu->Started, 1, __ATOMIC_RELEASE);
  Work(Cpu);
  __atomic_store_n(&Cpu->Done, 1, __ATOMIC_RELEASE);
  Psci(PSCI_CPU_OFF, 0, 0, 0);
}

/* ------------------------------------------------------------------ */
/* The driver's lines while the port is shared                         */
/* ------------------------------------------------------------------ */

static const char kMismatchHead[] = "Previously allocated context size=";
static const char kMismatchMiddle[] = " different from expected size=";

static int ParseNumber(const char **Cursor, const char *End, uint32_t *Value) {
  const char *P = *Cursor;
  uint64_t Number = 0;
  while (P < End && *P >= '0' && *P <= '9' && Number <= 0xFFFFFFFFu) {
    Number = Number * 10 + (uint64_t)(*P - '0');
    ++P;
  }
  if (P == *Cursor || Number > 0xFFFFFFFFu) {
    return 0;
  }
  *Cursor = P;
  *Value = (uint32_t)Number;
  return 1;
}

static int ParseText(const char **Cursor, const char *End, const char *Text) {
  const size_t Length = TextLength(Text);
  if ((size_t)(End - *Cursor) < Length || !BytesEqual((const uint8_t *)*Cursor, Text, Length)) {
    return 0;
  }
  *Cursor += Length;
  return 1;
}

/* One whole size-mismatch line, CR LF included: the processor and the
 * request number that the requested size carries. */
static int ParseMismatchLine(const char *Text, uint64_t Length, uint32_t *Cpu, uint32_t *Number,
                             uint32_t *Stored) {
  const char *Cursor = Text;
  const char *End = Text + Length;
  uint32_t Requested = 0;
  if (!ParseText(&Cursor, End, kMismatchHead) || !ParseNumber(&Cursor, End, Stored) ||
      !ParseText(&Cursor, End, kMismatchMiddle) || !ParseNumber(&Cursor, End, &Requested) ||
      !ParseText(&Cursor, End, "\r\n") || Cursor != End || Requested % 16 != 0) {
    return 0;
  }
  const uint32_t Code = Requested / 16;
  if (Code / SMP_MISMATCH_BASE == 0 || Code / SMP_MISMATCH_BASE > gSmp.CpuCount) {
    return 0;
  }
  *Cpu = Code / SMP_MISMATCH_BASE - 1;
  *Number = Code % SMP_MISMATCH_BASE;
  return 1;
}

/* Runs on the processor that made the call, inside the driver's write. */
static void SmpDriverWrote(const char *Text, uint64_t Length) {
  uint32_t Cpu = 0;
  uint32_t Number = 0;
  uint32_t Stored = 0;
  if (!ParseMismatchLine(Text, Length, &Cpu, &Number, &Stored)) {
    __atomic_add_fetch(&gSmp.BadWrites, 1, __ATOMIC_RELAXED);
    return;
  }
  gCpus[Cpu].PrintedStored = Stored;
  __atomic_store_n(&gCpus[Cpu].PrintedNumber, Number, __ATOMIC_RELAXED);
}

/* ------------------------------------------------------------------ */
/* Boot processor: finding the processors and the conduit              */
/* ------------------------------------------------------------------ */

typedef struct SmpPlatform {
  int AcpiFound;
  uint32_t BootFlags; /* FADT ARM boot architecture flags */
  uint32_t FadtMajor;
  uint32_t FadtMinor;
  uint32_t CpuCount;
  uint64_t Mpidr[SMP_MAX_CPUS]; /* the boot processor first */
  uint32_t Listed;              /* enabled processors in the MADT */
} SmpPlatform;

static int SameGuid(const EFI_GUID *First, const EFI_GUID *Second) {
  return BytesEqual((const uint8_t *)First, (const char *)Second, sizeof(EFI_GUID));
}

/* The table with Signature from the XSDT of the ACPI 2.0 root pointer in
 * the configuration table, or null. */
static const uint8_t *FindAcpiTable(QemuClient *Client, const char *Signature) {
  static const EFI_GUID Acpi20Guid = {
      0x8868E871u, 0xE4F1u, 0x11D3u, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
  const EFI_SYSTEM_TABLE *System = Client->SystemTable;
  const uint8_t *Rsdp = NULL;
  for (uint64_t Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (SameGuid(&System->ConfigurationTable[Index].VendorGuid, &Acpi20Guid)) {
      Rsdp = (const uint8_t *)System->ConfigurationTable[Index].VendorTable;
    }
  }
  if (Rsdp == NULL || !BytesEqual(Rsdp, "RSD PTR ", 8) || Rsdp[15] < 2) {
    return NULL;
  }
  const uint8_t *Xsdt = (const uint8_t *)(uintptr_t)Word64(Rsdp + 24);
  if (Xsdt == NULL || !BytesEqual(Xsdt, "XSDT", 4)) {
    return NULL;
  }
  const uint32_t Length = Word32(Xsdt + 4);
  for (uint32_t Offset = 36; Offset + 8 <= Length; Offset += 8) {
    const uint8_t *Table = (const uint8_t *)(uintptr_t)Word64(Xsdt + Offset);
    if (Table != NULL && BytesEqual(Table, Signature, 4)) {
      return Table;
    }
  }
  return NULL;
}

static void FindPlatform(QemuClient *Client, SmpPlatform *Platform) {
  const uint64_t Boot = SmpReadMpidr() & MPIDR_AFFINITY_MASK;
  Platform->Mpidr[0] = Boot;
  Platform->CpuCount = 1;
  const uint8_t *Fadt = FindAcpiTable(Client, "FACP");
  if (Fadt != NULL && Word32(Fadt + 4) >= 132) {
    Platform->AcpiFound = 1;
    Platform->BootFlags = (uint32_t)Fadt[129] | ((uint32_t)Fadt[130] << 8);
    Platform->FadtMajor = Fadt[8];
    Platform->FadtMinor = Fadt[131];
  }
  const uint8_t *Madt = FindAcpiTable(Client, "APIC");
  if (Madt != NULL) {
    const uint32_t Length = Word32(Madt + 4);
    for (uint32_t Offset = 44; Offset + 2 <= Length && Madt[Offset + 1] >= 2;
         Offset += Madt[Offset + 1]) {
      const uint8_t *Entry = Madt + Offset;
      /* GIC CPU interface: flags at 12 (bit 0 enabled), MPIDR at 68. */
      if (Entry[0] != 0x0B || Entry[1] < 76 || Offset + Entry[1] > Length ||
          (Word32(Entry + 12) & 1) == 0) {
        continue;
      }
      ++Platform->Listed;
      const uint64_t Mpidr = Word64(Entry + 68) & MPIDR_AFFINITY_MASK;
      if (Mpidr != Boot && Platform->CpuCount < SMP_MAX_CPUS) {
        Platform->Mpidr[Platform->CpuCount++] = Mpidr;
      }
    }
  }
}

/* ------------------------------------------------------------------ */
/* Boot processor: a fresh item and a driver instance of its own       */
/* ------------------------------------------------------------------ */

#define SMP_GUARD_BYTES 4096u

static uint8_t *gItem;
static int gItemCalls;

static uint8_t GuardByte(uint32_t Index) { return (uint8_t)(0xC3u ^ (Index * 7u)); }

static EFI_STATUS EFIAPI SmpAllocItem(uint32_t Item, uint32_t Size, void **Address) {
  ++gItemCalls;
  if (Item != SHARED_AREA_ITEM_ID || Size > SHARED_AREA_ITEM_SIZE) {
    return EFI_NOT_FOUND;
  }
  *Address = gItem;
  return EFI_SUCCESS;
}

static SharedMemoryProtocol gSmpSharedMemory = {0, SmpAllocItem};

/* A page-aligned item between two guard pages; the item filled as fresh
 * memory might be, its lock word free. */
static EFI_STATUS CreateItem(QemuClient *Client) {
  uint8_t *Block = NULL;
  const uint64_t Size = SMP_GUARD_BYTES * 2 + SHARED_AREA_ITEM_SIZE + SHARED_AREA_ALIGNMENT;
  const EFI_STATUS Status =
      Client->BootServices->AllocatePool(EfiBootServicesData, Size, (void **)&Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  uint8_t *Base = (uint8_t *)(((uintptr_t)Block + SHARED_AREA_ALIGNMENT - 1) &
                              ~(uintptr_t)(SHARED_AREA_ALIGNMENT - 1));
  gItem = Base + SMP_GUARD_BYTES;
  for (uint32_t Index = 0; Index < SMP_GUARD_BYTES; ++Index) {
    Base[Index] = GuardByte(Index);
    gItem[SHARED_AREA_ITEM_SIZE + Index] = GuardByte(Index + SMP_GUARD_BYTES);
  }
  for (uint32_t Index = 0; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    gItem[Index] = 0xA5;
  }
  for (uint32_t Index = 16; Index < 20; ++Index) {
    gItem[Index] = 0;
  }
  return EFI_SUCCESS;
}

/* Guard pages and the item's unused half as they were filled. */
static int GuardsIntact(void) {
  const uint8_t *Base = gItem - SMP_GUARD_BYTES;
  for (uint32_t Index = 0; Index < SMP_GUARD_BYTES; ++Index) {
    if (Base[Index] != GuardByte(Index) ||
        gItem[SHARED_AREA_ITEM_SIZE + Index] != GuardByte(Index + SMP_GUARD_BYTES)) {
      return 0;
    }
  }
  for (uint32_t Index = SHARED_AREA_SIZE; Index < SHARED_AREA_ITEM_SIZE; ++Index) {
    if (gItem[Index] != 0xA5) {
      return 0;
    }
  }
  return 1;
}

/* Starts a further instance while the platform hands out the fresh item
 * for item 404; the usual item comes back afterwards. */
static int StartOwnInstance(QemuClient *Client, DriverInstance *Instance) {
  static const EFI_GUID SharedMemoryGuid = SHARED_MEMORY_PROTOCOL_GUID_INIT;
  if (!CHECK_EQ(CreateItem(Client), EFI_SUCCESS, "smp: a fresh item between guard pages") ||
      !CHECK_EQ(SharedMemoryUninstall(Client), EFI_SUCCESS,
                "smp: the usual item 404 is withdrawn for a moment")) {
    return 0;
  }
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = Client->BootServices->InstallProtocolInterface(
      &Handle, &SharedMemoryGuid, EFI_NATIVE_INTERFACE, &gSmpSharedMemory);
  int Ok = CHECK_EQ(Status, EFI_SUCCESS, "smp: the fresh item is handed out as item 404");
  if (Ok) {
    Status = StartDriverInstance(Client, Instance);
    Ok = CHECK_EQ(Status, EFI_SUCCESS, "smp: a driver instance of its own loads") &&
         CHECK(Instance->Protocol != NULL && Instance->Protocol != Client->Driver.Protocol,
               "smp: with its own table") &&
         CHECK_EQ(Instance->Status, EFI_SUCCESS, "smp: its start-up status is 0");
    EFI_UNINSTALL_PROTOCOL_INTERFACE Uninstall =
        (EFI_UNINSTALL_PROTOCOL_INTERFACE)Client->BootServices->UninstallProtocolInterface;
    CHECK_EQ(Uninstall(Handle, &SharedMemoryGuid, &gSmpSharedMemory), EFI_SUCCESS,
             "smp: the fresh item's protocol is withdrawn");
  }
  CHECK_EQ(SharedMemoryInstall(Client), EFI_SUCCESS, "smp: the usual item 404 is back");
  if (!Ok) {
    return 0;
  }
  /* Set up at start-up: the area at the page-aligned item itself. */
  Ok = CHECK_EQ(gItemCalls, 1, "smp: the instance asked for the item once") &&
       CHECK(BytesEqual(gItem, "\x20\0\0\0zelspinlock", 15) && Word32(gItem + 16) == 0,
             "smp: the fresh area carries its first header") &&
       CHECK(GuardsIntact(), "smp: guard pages intact after set-up");
  return Ok;
}

/* ------------------------------------------------------------------ */
/* Boot processor: the run                                             */
/* ------------------------------------------------------------------ */

static void ReportFault(const SmpCpu *Cpu) {
  Print(
      "[check] FAIL smp: processor %u took exception vector %u: ESR 0x%llx ELR 0x%llx "
      "FAR 0x%llx",
      Cpu->Index, (unsigned)Cpu->Start.FaultVector, Cpu->Start.FaultEsr, Cpu->Start.FaultElr,
      Cpu->Start.FaultFar);
}

/* Starts the secondaries, works as processor 0, waits for the others to be
 * done and switched off. Returns the processors that were started. */
static uint32_t RunAll(QemuClient *Client, const SmpPlatform *Platform, uint8_t *Stacks) {
  (void)Client;
  SmpStart Translation;
  SmpReadTranslation(&Translation);
  const uint64_t Frequency = SmpReadCounterFrequency();
  gSmp.Deadline = SmpReadCounter() + Frequency * SMP_RUN_SECONDS;
  gSmp.StormUntil = SmpReadCounter() + Frequency * SMP_STORM_SECONDS;
  gSmp.RoundsUntil = SmpReadCounter() + Frequency * SMP_ROUND_SECONDS;
  for (uint32_t Index = 0; Index < gSmp.CpuCount; ++Index) {
    SmpCpu *Cpu = &gCpus[Index];
    Cpu->Start.Mair = Translation.Mair;
    Cpu->Start.Tcr = Translation.Tcr;
    Cpu->Start.Ttbr0 = Translation.Ttbr0;
    Cpu->Start.Sctlr = Translation.Sctlr;
    Cpu->Start.StackTop =
        Index == 0 ? 0 : (uint64_t)(uintptr_t)(Stacks + (size_t)Index * SMP_STACK_SIZE);
    Cpu->Index = Index;
    Cpu->Mpidr = Platform->Mpidr[Index];
    Cpu->PrintedNumber = 0xFFFFFFFFu;
  }
  /* What a secondary reads before its MMU is on must be in memory, not
   * only in this processor's cache; the records also leave it, so that a
   * fault word written with the MMU still off is seen. */
  SmpCleanToPoc(SmpCodeStart, (uint64_t)((uintptr_t)SmpCodeEnd - (uintptr_t)SmpCodeStart));
  SmpCleanInvalidateToPoc(gCpus, sizeof gCpus);
  SmpCleanToPoc(Stacks, (uint64_t)gSmp.CpuCount * SMP_STACK_SIZE);

  uint32_t Started = 1;
  for (uint32_t Index = 1; Index < gSmp.CpuCount; ++Index) {
    const uint64_t Result =
        Psci(PSCI_CPU_ON, gCpus[Index].Mpidr, (uint64_t)(uintptr_t)SmpSecondaryEntry,
             (uint64_t)(uintptr_t)&gCpus[Index]);
    if (Result != 0) {
      Print("[check] FAIL smp: CPU_ON of MPIDR 0x%llx answered %lld", gCpus[Index].Mpidr,
            (int64_t)Result);
      __atomic_store_n(&gSmp.Abort, 1, __ATOMIC_RELEASE);
      break;
    }
    ++Started;
  }
  Work(&gCpus[0]);
  gCpus[0].Done = 1;

  /* Every secondary is done and off: PSCI AFFINITY_INFO answers "off".
   * Give them a few seconds beyond the run's own limit. */
  const uint64_t Until = gSmp.Deadline + Frequency * 5;
  for (uint32_t Index = 1; Index < Started; ++Index) {
    SmpCpu *Cpu = &gCpus[Index];
    while (Psci(PSCI_AFFINITY_INFO, Cpu->Mpidr, 0, 0) != PSCI_AFFINITY_OFF &&
           SmpReadCounter() < Until) {
    }
    /* A processor that faulted with its MMU off wrote to memory directly. */
    SmpCleanInvalidateToPoc(&Cpu->Start, sizeof Cpu->Start);
  }
  return Started;
}

static void Report(QemuClient *Client, uint32_t Started, size_t Mark) {
  int AllOff = 1;
  for (uint32_t Index = 1; Index < Started; ++Index) {
    const SmpCpu *Cpu = &gCpus[Index];
    const uint64_t State = Psci(PSCI_AFFINITY_INFO, Cpu->Mpidr, 0, 0);
    AllOff &= State == PSCI_AFFINITY_OFF;
    if (Cpu->Start.FaultVector != 0) {
      ReportFault(Cpu);
    }
    CHECK(Cpu->Start.FaultVector == 0, "smp: no exception on a secondary");
    CHECK(__atomic_load_n(&Cpu->Started, __ATOMIC_ACQUIRE) &&
              __atomic_load_n(&Cpu->Done, __ATOMIC_ACQUIRE),
          "smp: the secondary started and finished its work");
  }
  CHECK_EQ(Started, gSmp.CpuCount, "smp: every secondary started with PSCI CPU_ON");
  CHECK(AllOff, "smp: every secondary switched itself off with PSCI CPU_OFF");
  if (AllOff) {
    DriverConsoleShare(NULL);
  }
  /* After a stop the counts below are partial: only what went wrong and
   * the counts are shown. */
  const uint64_t Rounds = gSmp.RoundsChecked;
  const int Complete = CHECK(gSmp.Finished && Rounds >= SMP_MIN_ROUNDS,
                             "smp: every round ran to its end and was checked");
  uint32_t Contended = 0;
  for (uint32_t Index = 0; Index < Started; ++Index) {
    const SmpCpu *Cpu = &gCpus[Index];
    if (Cpu->Failures != 0) {
      Print(
          "[check] FAIL smp: processor %u: %llu wrong answers, the first in round %u: %s "
          "(got 0x%llx, 0x%llx) after %llu calls of all processors",
          Cpu->Index, Cpu->Failures, Cpu->FailRound, Cpu->FailWhat, Cpu->FailGot, Cpu->FailExpected,
          Cpu->FailCallsAll);
    }
    CHECK_EQ(Cpu->Failures, 0, "smp: every answer as expected on this processor");
    CHECK_EQ(Cpu->Successes + Cpu->LockHeld + Cpu->NotFound + Cpu->Mismatch, Cpu->Calls,
             "smp: successes + lock held + not found + size mismatch = calls");
    if (Complete) {
      CHECK_EQ(Cpu->Successes, Rounds * SuccessesPerRound(), "smp: every success counted once");
      CHECK_EQ(Cpu->NotFound, Rounds * (SMP_OWN / SMP_ABSENT_EVERY) + Cpu->StormFinds,
               "smp: every not-found counted");
      const uint64_t Printing = Rounds < SMP_PRINT_ROUNDS ? Rounds : SMP_PRINT_ROUNDS;
      CHECK_EQ(Cpu->Mismatch, Printing * (SMP_OWN / SMP_MISMATCH_EVERY),
               "smp: every size mismatch answered once");
    }
    Contended += Cpu->LockHeld != 0;
    Say("smp: cpu%u (MPIDR 0x%llx): %llu calls = %llu ok + %llu lock held + %llu not found + "
        "%llu size mismatch",
        Cpu->Index, Cpu->Mpidr, Cpu->Calls, Cpu->Successes, Cpu->LockHeld, Cpu->NotFound,
        Cpu->Mismatch);
  }
  if (Complete) {
    CHECK(Contended >= 2, "smp: the lock was found held on at least two processors");
  }

  /* The driver's lines, written by several processors at once. */
  const char *Text = DriverConsoleSince(Mark);
  const size_t Length = DriverConsoleMark() - Mark;
  uint32_t Lines = 0;
  uint32_t Switches = 0;
  uint32_t Last[SMP_MAX_CPUS] = {0};
  uint64_t PerCpu[SMP_MAX_CPUS] = {0};
  uint32_t Previous = SMP_MAX_CPUS;
  int Whole = TextLength(Text) == Length && __atomic_load_n(&gSmp.BadWrites, __ATOMIC_RELAXED) == 0;
  for (size_t Start = 0; Whole && Start < Length;) {
    size_t End = Start;
    while (End < Length && Text[End] != '\n') {
      ++End;
    }
    uint32_t Cpu = 0;
    uint32_t Number = 0;
    uint32_t Stored = 0;
    if (End == Length ||
        !ParseMismatchLine(Text + Start, End + 1 - Start, &Cpu, &Number, &Stored) ||
        (PerCpu[Cpu] != 0 && Number <= Last[Cpu])) {
      Whole = 0;
      break;
    }
    Last[Cpu] = Number;
    ++PerCpu[Cpu];
    Switches += Previous != SMP_MAX_CPUS && Previous != Cpu;
    Previous = Cpu;
    ++Lines;
    Start = End + 1;
  }
  CHECK(Whole, "smp: every captured driver line whole, in each processor's order");
  for (uint32_t Index = 0; Index < Started; ++Index) {
    CHECK_EQ(PerCpu[Index], gCpus[Index].Mismatch, "smp: one line per size mismatch answered");
  }
  if (Lines > 0) {
    const char *End = Text;
    while (*End != '\r' && *End != '\0') {
      ++End;
    }
    char First[120];
    size_t Copy = (size_t)(End - Text) < sizeof First - 1 ? (size_t)(End - Text) : sizeof First - 1;
    for (size_t Index = 0; Index < Copy; ++Index) {
      First[Index] = Text[Index];
    }
    First[Copy] = '\0';
    Say("smp: the deliberate wrong-size calls got %u driver lines from %u processors, captured "
        "whole, %u changes of writer; the first reads:",
        Lines, Started, Switches);
    Print("[ZelSys] %s", First);
  }

  CHECK_EQ(Word32(gSmp.Area + 16), 0, "smp: the area lock is free at the end");
  CHECK(GuardsIntact(), "smp: guard pages and the item's unused half intact");
  (void)Client;
}

void RunSmpChecks(QemuClient *Client) {
  SmpPlatform Platform = {0};
  FindPlatform(Client, &Platform);
  const uint32_t UseSmc =
      Platform.AcpiFound && (Platform.BootFlags & 1) != 0 && (Platform.BootFlags & 2) == 0;
  gCpus[0].Start.Conduit = UseSmc;
  if (!Platform.AcpiFound) {
    Say("smp: no FADT found; PSCI through HVC, as on the virt board");
  }
  if (!CHECK(!Platform.AcpiFound || (Platform.BootFlags & 1) != 0,
             "smp: the firmware declares PSCI")) {
    return;
  }
  const uint32_t Version = (uint32_t)Psci(PSCI_VERSION, 0, 0, 0);
  if (Platform.AcpiFound) {
    Say("smp: FADT %u.%u ARM boot flags 0x%x (PSCI compliant%s): PSCI %u.%u through %s; MADT "
        "lists %u processors",
        Platform.FadtMajor, Platform.FadtMinor, Platform.BootFlags,
        (Platform.BootFlags & 2) != 0 ? ", use HVC" : "", Version >> 16, Version & 0xFFFF,
        UseSmc ? "SMC" : "HVC", Platform.Listed);
  }
  /* 0.2 or later; errors are negative. */
  if (!CHECK((int32_t)Version >= 2, "smp: PSCI answers with its version") ||
      !CHECK(Platform.CpuCount >= 2, "smp: at least two processors (QEMU -smp 4)")) {
    return;
  }

  DriverInstance Instance;
  if (!StartOwnInstance(Client, &Instance)) {
    return;
  }
  gSmp.Funcs = &Instance.Protocol->Funcs;
  gSmp.Area = gItem;
  gSmp.CpuCount = Platform.CpuCount;
  for (uint32_t Index = 1; Index < SMP_MAX_CPUS; ++Index) {
    gCpus[Index].Start.Conduit = UseSmc;
  }

  /* One message from the boot processor first: the instance finds its
   * serial port now, while only one processor runs. */
  void *Context = NULL;
  SayDeliberate("smp: one context asked for with a wrong size, before the other processors start");
  size_t Mark = DriverConsoleMark();
  CHECK(gSmp.Funcs->AllocSharedContext("smp.warm", 32, 0, &Context) == RES_OK &&
            gSmp.Funcs->AllocSharedContext("smp.warm", 48, 0, &Context) == RES_FAIL &&
            DriverConsoleCount(
                Mark, "Previously allocated context size=32 different from expected size=48\r\n") ==
                1,
        "smp: the instance prints before the other processors start");

  uint8_t *Block = NULL;
  if (!CHECK_EQ(Client->BootServices->AllocatePool(
                    EfiBootServicesData, (uint64_t)Platform.CpuCount * SMP_STACK_SIZE + 16,
                    (void **)&Block),
                EFI_SUCCESS, "smp: stacks for the secondaries")) {
    return;
  }
  uint8_t *Stacks = (uint8_t *)(((uintptr_t)Block + 15) & ~(uintptr_t)15);
  CHECK_EQ((uintptr_t)SmpVectors % 2048, 0, "smp: the vector table is 2048-byte aligned");

  Say("smp: item at %p, own driver instance at %p; starting %u secondaries, rounds for %u s",
      (void *)gItem, (void *)Instance.ImageBase, Platform.CpuCount - 1, SMP_ROUND_SECONDS);
  Mark = DriverConsoleMark();
  DriverConsoleShare(SmpDriverWrote);
  const uint64_t Begin = SmpReadCounter();
  const uint32_t Started = RunAll(Client, &Platform, Stacks);
  const uint64_t Ticks = SmpReadCounter() - Begin;
  Say("smp: %u processors done in %llu ms, %u rounds", Started,
      Ticks * 1000 / SmpReadCounterFrequency(), gSmp.RoundsChecked);
  Report(Client, Started, Mark);
}
