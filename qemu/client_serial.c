/*
 * The QEMU client's platform side: the serial port handed to the driver,
 * which captures its console.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* Serial port handed to the driver                                    */
/* ------------------------------------------------------------------ */

#define CAPTURE_SIZE 65536
static char gCapture[CAPTURE_SIZE + 1];
static size_t gCaptured;
static char gLine[256];
static size_t gLineUsed;

/* Shows the pending driver line with its prefix. */
static void ShowDriverLine(void) {
  if (gLineUsed == 0) {
    return;
  }
  char Out[sizeof gLine + 12];
  const char *Prefix = "[ZelSys] ";
  size_t Length = 0;
  while (Prefix[Length] != '\0') {
    Out[Length] = Prefix[Length];
    ++Length;
  }
  for (size_t Index = 0; Index < gLineUsed; ++Index) {
    Out[Length++] = gLine[Index];
  }
  Out[Length++] = '\n';
  WriteText(Out, Length);
  gLineUsed = 0;
}

static int gCaptureOverflow;
static DriverWriteHook gSharedHook;

/* While the port is shared by several processors: each write reserves its
 * bytes with a compare-and-swap on the fill level and copies them there, so
 * it stays whole and in one piece; nothing goes to the firmware console
 * (only the boot processor may call the firmware). A write that does not
 * fit is dropped whole and marks the overflow. */
static uint64_t CaptureSharedWrite(const uint8_t *Buffer, uint64_t Length) {
  size_t Start = __atomic_load_n(&gCaptured, __ATOMIC_RELAXED);
  do {
    if (Length > CAPTURE_SIZE - Start) {
      __atomic_store_n(&gCaptureOverflow, 1, __ATOMIC_RELAXED);
      return Length;
    }
  } while (!__atomic_compare_exchange_n(&gCaptured, &Start, Start + (size_t)Length, 1,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  for (uint64_t Index = 0; Index < Length; ++Index) {
    gCapture[Start + Index] = (char)Buffer[Index];
  }
  gSharedHook((const char *)Buffer, Length);
  return Length;
}

void DriverConsoleShare(DriverWriteHook Hook) {
  ShowDriverLine();
  __atomic_store_n(&gSharedHook, Hook, __ATOMIC_RELEASE);
}

static uint64_t EFIAPI CaptureSerialWrite(const uint8_t *Buffer, uint64_t Length) {
  const DriverWriteHook Hook = __atomic_load_n(&gSharedHook, __ATOMIC_ACQUIRE);
  if (Hook != NULL) {
    return CaptureSharedWrite(Buffer, Length);
  }
  for (uint64_t Index = 0; Index < Length; ++Index) {
    const char C = (char)Buffer[Index];
    if (gCaptured < CAPTURE_SIZE) {
      gCapture[gCaptured++] = C;
      gCapture[gCaptured] = '\0';
    } else {
      gCaptureOverflow = 1;
    }
    if (C == '\n') {
      ShowDriverLine();
    } else if (C != '\r') {
      if (gLineUsed == sizeof gLine) {
        ShowDriverLine();
      }
      gLine[gLineUsed++] = C;
    }
  }
  return Length;
}

static uint64_t EFIAPI CaptureSerialFlush(void) {
  ShowDriverLine();
  return 0;
}

static uint64_t EFIAPI CaptureSerialControl(uint32_t Arg1, uint32_t Arg2) {
  (void)Arg1;
  (void)Arg2;
  return 0;
}

SerialPortInterface gSerialPort = {
    0, 0, CaptureSerialWrite, 0, 0, CaptureSerialFlush, CaptureSerialControl,
};

size_t DriverConsoleMark(void) { return gCaptured; }

int DriverConsoleOverflowed(void) { return gCaptureOverflow; }

const char *DriverConsoleSince(size_t Mark) {
  return gCapture + (Mark <= gCaptured ? Mark : gCaptured);
}

int DriverConsoleCount(size_t Mark, const char *Text) {
  const char *Since = DriverConsoleSince(Mark);
  const size_t Length = TextLength(Text);
  int Count = 0;
  if (Length == 0) {
    return 0;
  }
  for (const char *P = Since; *P != '\0'; ++P) {
    size_t Index = 0;
    while (Index < Length && P[Index] == Text[Index]) {
      ++Index;
    }
    if (Index == Length) {
      ++Count;
    }
  }
  return Count;
}
