/*
 * The QEMU client's platform side: the check counters and their report lines.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Checks                                                              */
/* ------------------------------------------------------------------ */

static int gPassed;
/* Neither counter is ever reset, so the totals cover every group run so far. */
static int gFailed;

/* Returns a pointer into Path, not a copy: "qemu/client.h" gives "client.h", and a path without a
   separator comes back whole. */
static const char *BaseName(const char *Path) {
  const char *Name = Path;
  for (const char *P = Path; *P != '\0'; ++P) {
    if (*P == '/' || *P == '\\') {
      Name = P + 1;
    }
  }
  return Name;
}

int CheckRecord(int Ok, const char *What, const char *File, int Line) {
  if (Ok) {
    ++gPassed;
    if (gVerbose) {
      Print("[check] ok   %s", What);
    }
  } else {
    ++gFailed;
    Print("[check] FAIL %s (%s:%d)", What, BaseName(File), Line);
  }
  return Ok;
}

int CheckRecordEq(uint64_t Actual, uint64_t Expected, const char *What, const char *File,
                  int Line) {
  if (Actual == Expected) {
    return CheckRecord(1, What, File, Line);
  }
  /* Counted here and not through CheckRecord, which would print a second FAIL line without the two
     values and count the failure twice. */
  ++gFailed;
  Print("[check] FAIL %s: got 0x%llx, expected 0x%llx (%s:%d)", What, Actual, Expected,
        BaseName(File), Line);
  return 0;
}

void ReportTotals(void) {
  if (gFailed == 0) {
    Say("summary: all %d checks passed; every [ZelSys] failure message above answered a "
        "deliberate failure announced on the line before it",
        gPassed);
  } else {
    /* The total is the sum of both counters: 10 passed and 2 failed reads "2 of 12". */
    Say("summary: %d of %d checks FAILED; the [check] FAIL lines above say which", gFailed,
        gPassed + gFailed);
  }
  Print("%d passed, %d failed", gPassed, gFailed);
}
