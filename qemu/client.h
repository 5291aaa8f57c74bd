/*
 * ZelSysClient: a UEFI application that plays the platform for ZelSys.efi
 * under QEMU (hand-off-block list with the library loader, a serial port
 * that captures the driver's console, the shared-memory protocol), loads
 * the driver from its own volume and uses it as a client.
 *
 * Check groups live in their own C files (client_*.c) and are called from
 * client_main.c. A group receives the QemuClient below and reports with
 * CHECK / CHECK_EQ; Say prints a readable line for the demo. See
 * qemu/README.md.
 */
#ifndef ZELSYS_QEMU_CLIENT_H_
#define ZELSYS_QEMU_CLIENT_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zelsys/platform_interfaces.h"
#include "zelsys/uefi_file.h"
#include "zelsys/zelsys.h"

/* 1 when the driver's database was compiled from boards/target.yaml: the
 * checks that restate its content run only then (the build defines it). */
#ifndef ZELSYS_DEFAULT_BOARD
#define ZELSYS_DEFAULT_BOARD 1
#endif

/* Status of an instance that LoadImage refused, so never started. */
#define DRIVER_NOT_STARTED 0xFFFFFFFFFFFFFFFFull

/* One started instance of ZelSys.efi. */
typedef struct DriverInstance {
  EFI_HANDLE Image;               /* image handle from LoadImage */
  EFI_STATUS Status;              /* what StartImage handed back (the entry's status) */
  const ZelSysProtocol *Protocol; /* this instance's table, or null */
  uintptr_t ImageBase;            /* where the instance was loaded */
  uint64_t ImageSize;
} DriverInstance;

typedef struct QemuClient {
  EFI_HANDLE ImageHandle; /* this application */
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  int Demo; /* 1 when run with --demo */

  /* The first instance, started with every platform piece in place. The
   * groups run after it started; Funcs is the table RegisterModule gave. */
  DriverInstance Driver;
  ZelSysFuncTable *Funcs;

  /* The shared-memory item 404 that the platform hands out (8192 bytes,
   * 8 bytes past a multiple of 4096). */
  uint8_t *SharedItem;
} QemuClient;

/* ---- Checks ---- */

/* Records one check; prints "FAIL" lines always and "ok" lines in test
 * mode. Returns Ok so that a group can stop early. */
int CheckRecord(int Ok, const char *What, const char *File, int Line);
int CheckRecordEq(uint64_t Actual, uint64_t Expected, const char *What, const char *File, int Line);

#define CHECK(Cond, What) CheckRecord((Cond) ? 1 : 0, (What), __FILE__, __LINE__)
/* Compares as 64-bit unsigned values and prints both on failure. */
#define CHECK_EQ(Actual, Expected, What) \
  CheckRecordEq((uint64_t)(Actual), (uint64_t)(Expected), (What), __FILE__, __LINE__)

/* ---- Output ---- */

/* A readable line for the demo: "[client] " + the formatted text. The
 * format knows %s, %c, %d, %u, %x, %X, %p and %% with an optional '0' flag
 * and width; "ll" before d, u, x or X takes a 64-bit argument (long is 32
 * bits on this target, so there is no single 'l'). */
void Say(const char *Format, ...);
/* Announces a failure the client provokes on purpose, before the call, so
 * that the driver's message that follows is read as expected:
 * "[client] deliberate failure, the driver reports it below: " + the text. */
void SayDeliberate(const char *Format, ...);
/* A line without prefix. */
void Print(const char *Format, ...);
size_t FormatText(char *Buffer, size_t Size, const char *Format, va_list Args);

/* ---- What the driver wrote on its serial port ---- */

/* Position in the captured driver output; pass it to the others to look
 * only at what the driver wrote since. */
size_t DriverConsoleMark(void);
/* Captured text since Mark (NUL-terminated). */
const char *DriverConsoleSince(size_t Mark);
/* How often Text occurs in the captured text since Mark. */
int DriverConsoleCount(size_t Mark, const char *Text);
/* 1 once the capture (64 KiB) is full: later marks and counts are stale. */
int DriverConsoleOverflowed(void);
/* Shares the port among processors: from now on every write is kept whole
 * in the capture (bytes behind the fill level stay 0 until written) and
 * passed to Hook on the writing processor, and nothing is shown; NULL
 * returns to the normal, boot-processor-only port. */
typedef void (*DriverWriteHook)(const char *Text, uint64_t Length);
void DriverConsoleShare(DriverWriteHook Hook);

/* ---- Platform pieces the client provides ---- */

/* Installs or removes the shared-memory protocol; counts AllocItem calls. */
EFI_STATUS SharedMemoryInstall(QemuClient *Client);
EFI_STATUS SharedMemoryUninstall(QemuClient *Client);
int SharedMemoryAllocItemCalls(void);
uint32_t SharedMemoryLastItem(void);
uint32_t SharedMemoryLastSize(void);
int LibraryLookups(void);

/* Reads a whole file of the client's volume (Path like
 * u"\\EFI\\BOOT\\X.efi") into pool. */
EFI_STATUS ReadBootFile(QemuClient *Client, const CHAR16 *Path, void **Buffer,
                        uint64_t *BufferSize);

/* Loads ZelSys.efi from the client's volume and starts it; finds the new
 * instance's table by its address inside the loaded image. */
EFI_STATUS StartDriverInstance(QemuClient *Client, DriverInstance *Instance);

/* Set-up steps of client_main.c. */
void ClientOutputInit(EFI_SYSTEM_TABLE *SystemTable, int Verbose);
EFI_STATUS ReadDriverFile(QemuClient *Client);
EFI_STATUS InstallHobListWithLoader(QemuClient *Client);
EFI_STATUS SharedMemoryCreateItem(QemuClient *Client);
/* Prints a readable summary, then the final "N passed, M failed" line. */
void ReportTotals(void);

/* ---- Between the client's platform files ---- */

extern int gVerbose; /* client_console.c: demo output */
/* ASCII text on the console; a line feed goes out as CR LF. */
void WriteText(const char *Text, size_t Length);
extern SerialPortInterface gSerialPort; /* client_serial.c: handed out by the loader */

/* ---- Small helpers for check groups ---- */

int TextEqual(const char *First, const char *Second);
size_t TextLength(const char *Text);
/* 1 when Address lies inside the instance's loaded image. */
int InsideImage(const DriverInstance *Instance, const void *Address);

/* ---- Check groups (one per file) ---- */

void RunStartupChecks(QemuClient *Client);    /* client_startup.c */
void RunSharedAreaChecks(QemuClient *Client); /* client_shared.c */
void RunDeviceChecks(QemuClient *Client);     /* client_devices.c */
void RunConfigChecks(QemuClient *Client);     /* client_config.c */
void RunInstanceChecks(QemuClient *Client);   /* client_shared.c: further loads */
void RunSampleChecks(QemuClient *Client);     /* client_sample.c */
void RunSmpChecks(QemuClient *Client);        /* client_smp.c: several processors */

#endif /* ZELSYS_QEMU_CLIENT_H_ */
