/*
 * ZelSys on the host, for testing a device driver's own C sources.
 *
 * The library runs the ZelSys driver on a simulated UEFI platform (the
 * system table with every boot-services and runtime slot: pool and pages,
 * handles, protocols and device paths, the driver model's connect and
 * disconnect, events, timers and task priorities, stalls on a simulated
 * time, the time of day, memory copies and CRCs; what is not simulated
 * answers EFI_UNSUPPORTED and names itself on the console; the serial port
 * whose output is captured, the shared-memory item) with the board's
 * configuration
 * database, and starts it as firmware does, through its image entry point.
 * A test then starts its driver before or after ZelSys, attaches the
 * driver's devices through the protocol and looks at what came out: the
 * console, the shared contexts, the results. The functions below reach the
 * failure paths a driver must survive: full registries, a held shared-area
 * lock, a failing pool allocation, a service that fails or lies.
 *
 * One platform per process, used from one thread. Usable from C11 and C++.
 * Every function may be called before zelsys_host_start(); the platform is
 * created on first use and replaced by zelsys_host_reset().
 *
 * A plain C test reports with ZELSYS_HOST_CHECK and ends with
 * `return zelsys_host_report();`, which prints "N passed, M failed" and
 * returns 0 only when every check passed (CTest reads the exit status).
 * A GoogleTest uses zelsys_host/zelsys_host_gtest.h.
 */
#ifndef ZELSYS_HOST_ZELSYS_HOST_H_
#define ZELSYS_HOST_ZELSYS_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system table and GUID as a driver sees them (zelsys/uefi_boot.h
 * declares their layout). */
struct EFI_SYSTEM_TABLE;
struct EFI_GUID;

/* A driver's image entry point: (image handle, system table) -> status. */
typedef uint64_t (*ZelSysHostEntryPoint)(void *ImageHandle, struct EFI_SYSTEM_TABLE *SystemTable);

/* ------------------------------------------------------------------ */
/* The platform and ZelSys                                             */
/* ------------------------------------------------------------------ */

/* Starts ZelSys as firmware loads it: every static of the driver at its
 * load-time value, then its image entry point with the simulated system
 * table. Its protocol installation signals the notifications of drivers
 * started before it, which run inside this call. Returns the entry
 * point's status (0: started); EFI_ALREADY_STARTED's value
 * (0x8000000000000014) when ZelSys already runs on this platform. */
uint64_t zelsys_host_start(void);

/* Throws the platform away and makes a fresh one, ZelSys not started:
 * unloads every driver loaded with zelsys_host_load_driver, drops every
 * setting below and the captured console. A driver linked into the test
 * (zelsys_host_start_driver) keeps its statics: reset them yourself or
 * load the driver as a module instead. */
void zelsys_host_reset(void);

/* The simulated system table handed to every entry point. */
struct EFI_SYSTEM_TABLE *zelsys_host_system_table(void);

/* The ZelSys protocol installed by zelsys_host_start(), or null before. */
const ZelSysProtocol *zelsys_host_protocol(void);
/* Its function table (slots 3 to 38), or null before the start. */
const ZelSysFuncTable *zelsys_host_funcs(void);

/* ------------------------------------------------------------------ */
/* Drivers                                                             */
/* ------------------------------------------------------------------ */

/* Loads a fresh instance of a driver built as a shared module (what
 * zelsys_add_driver_test builds from DRIVER_SOURCES; its path is the
 * test's ZELSYS_HOST_DRIVER_MODULE) and runs its entry point EntryName
 * with a new image handle, as firmware starts an image: every load gets
 * its own copy of the driver's statics, so a test may load a driver twice
 * and sees no state of an earlier test. *ImageOut (may be null) receives
 * the image handle. Returns the entry point's status, or
 * EFI_LOAD_ERROR's value (0x8000000000000001) when the module or its
 * entry point cannot be loaded (the reason goes to standard error). */
uint64_t zelsys_host_load_driver(const char *ModulePath, const char *EntryName, void **ImageOut);

/* Runs the entry point of a driver linked into the test with a new image
 * handle. */
uint64_t zelsys_host_start_driver(ZelSysHostEntryPoint Entry, void **ImageOut);

/* 1 when Address lies inside the loaded module of Image (its code or
 * statics: a handle or event the driver handed out), else 0. */
int zelsys_host_in_image(void *Image, const void *Address);

/* ------------------------------------------------------------------ */
/* Boot services                                                       */
/* ------------------------------------------------------------------ */

/* Installs or removes an interface of any protocol, as another driver
 * would; installing signals the protocol's notifications. */
uint64_t zelsys_host_install_protocol(const struct EFI_GUID *Guid, void *Interface);
void zelsys_host_uninstall_protocol(const struct EFI_GUID *Guid, void *Interface);

/* Holds back notify functions while Hold is 1 (the TPL raised to
 * TPL_NOTIFY), so that several installations arrive before a driver's
 * notification runs once; 0 lets the pending ones run. */
void zelsys_host_hold_notifications(int Hold);

/* Signals the events created with EVT_SIGNAL_EXIT_BOOT_SERVICES. */
void zelsys_host_exit_boot_services(void);

/* Number of events created and not closed. */
size_t zelsys_host_open_events(void);

/* ------------------------------------------------------------------ */
/* Failure paths                                                       */
/* ------------------------------------------------------------------ */

/* The registries of module lists (slot 1): devices by ID, by name. */
typedef enum ZelSysHostRegistry {
  ZELSYS_HOST_ID_REGISTRY = 1,
  ZELSYS_HOST_NAME_REGISTRY = 2
} ZelSysHostRegistry;

/* Registers filler lists (which serve no device) through slot 1 until the
 * registries in Which (a mask of ZelSysHostRegistry) have LeaveFree free
 * slots; ZelSys's "Insufficient space" message of the last try is not kept
 * in the console. Needs ZelSys started. Returns the fillers registered, or
 * -1 when ZelSys has not started. */
int zelsys_host_fill_registries(unsigned Which, uint32_t LeaveFree);
/* Withdraws every filler (slot 2). */
void zelsys_host_release_registries(void);

/* Holds (1) or frees (0) the shared area's lock, as another processor
 * holding it would: slots 37 and 38 then return -1. Held before the
 * area's first use, the lock makes its set-up fail too. */
void zelsys_host_hold_shared_lock(int Hold);

/* The Nth pool allocation from now (1: the next), through boot services,
 * fails with EFI_OUT_OF_RESOURCES; the others succeed. 0 cancels. */
void zelsys_host_fail_allocation(uint32_t Nth);
/* Pool blocks and runs of pages handed out and not freed. */
size_t zelsys_host_live_allocations(void);

/* A writable copy of the function table, for replacing slots the driver
 * calls (a property read that fails, a lookup that gives a wrong type).
 * From this call on, the ZelSys protocol on the platform is a copy whose
 * slot 1 hands out this table instead of ZelSys's; drivers started
 * afterwards call through it. Slots not replaced go to ZelSys. Needs
 * ZelSys started; null before. */
ZelSysFuncTable *zelsys_host_intercept(void);

/* ------------------------------------------------------------------ */
/* The processor: counter, data cache, pool                            */
/* ------------------------------------------------------------------ */

/* The generic timer as ZelSys and the test see it. The simulated counter
 * (CNTPCT_EL0) moves only as it is read: it reads Start first, then
 * advances by Step on every read. ZelSys's busy-wait counts at the board's
 * counter_frequency_hz, or at this frequency (CNTFRQ_EL0) when the board
 * sets 0; a wait then lasts about N * Hz / 10^6 / Step reads for N
 * microseconds. A large Step makes every wait last longer than asked, as
 * on a busy machine.
 * Power-on values: 62,500,000 Hz (the rate of QEMU's virt machine), Start
 * 0, Step 1. */
void zelsys_host_set_counter_frequency(uint64_t Hz);
uint64_t zelsys_host_counter_frequency(void);
void zelsys_host_set_counter(uint64_t Start, uint64_t Step);
/* Reads the counter as the processor does (it then advances by Step): the
 * host backend of a driver's own counter reads. */
uint64_t zelsys_host_read_counter(void);
/* The value the next read returns, without advancing it. */
uint64_t zelsys_host_counter_value(void);

/* The data cache's line size, in bytes (a power of two from 16 to 2048,
 * else it is rounded up to one): ZelSys's cache maintenance steps by it
 * (CCSIDR). Power-on value: 64. */
void zelsys_host_set_cache_line(uint32_t Bytes);

/* ZelSys's cache maintenance (slot CacheCommand) is recorded, one entry
 * per line operation or barrier, in order, since the platform was made or
 * the log last cleared. */
typedef enum ZelSysHostCacheOpKind {
  ZELSYS_HOST_CACHE_INVALIDATE = 1,       /* DC IVAC: the line dropped */
  ZELSYS_HOST_CACHE_CLEAN = 2,            /* DC CVAC: the line written back */
  ZELSYS_HOST_CACHE_CLEAN_INVALIDATE = 3, /* DC CIVAC: written back, dropped */
  ZELSYS_HOST_CACHE_BARRIER = 4,          /* DSB SY */
  ZELSYS_HOST_CACHE_SYNC = 5,             /* ISB */
  ZELSYS_HOST_CACHE_READ_LINE_SIZE = 6    /* CCSIDR read */
} ZelSysHostCacheOpKind;
typedef struct ZelSysHostCacheOp {
  uint32_t Kind;     /* ZelSysHostCacheOpKind */
  uintptr_t Address; /* the line's address as given; 0 for the others */
} ZelSysHostCacheOp;
/* Number of entries in the log. */
size_t zelsys_host_cache_ops(void);
/* Entry Index (0: the oldest) into *Out; 0 when Index is past the end. */
int zelsys_host_cache_op(size_t Index, ZelSysHostCacheOp *Out);
void zelsys_host_clear_cache_ops(void);

/* 1 when [Start, Start + Length) lies inside one pool block or run of
 * pages handed out and not freed (a driver's DMA buffer or queue within
 * its allocation), else 0. */
int zelsys_host_in_pool_block(const void *Start, uint64_t Length);

/* ------------------------------------------------------------------ */
/* Console                                                             */
/* ------------------------------------------------------------------ */

/* Everything written to the serial console since the start or the last
 * clear (ZelSys's messages, the drivers' log lines), NUL-terminated; valid
 * until the next call into this library. */
const char *zelsys_host_console(void);
/* How often Text occurs in it. */
int zelsys_host_console_count(const char *Text);
void zelsys_host_clear_console(void);

/* ------------------------------------------------------------------ */
/* Plain C tests                                                       */
/* ------------------------------------------------------------------ */

/* Counts a check and prints "FAIL <what> (file:line)" when Ok is 0.
 * Returns Ok. */
int zelsys_host_check(int Ok, const char *What, const char *File, int Line);
/* Prints "N passed, M failed"; returns 0 when at least one check ran and
 * none failed, else 1. */
int zelsys_host_report(void);

#define ZELSYS_HOST_CHECK(Condition) \
  zelsys_host_check((Condition) ? 1 : 0, #Condition, __FILE__, __LINE__)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_HOST_ZELSYS_HOST_H_ */
