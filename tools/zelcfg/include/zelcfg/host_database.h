/*
 * A board's database read on the host from C: a device-tree blob or a
 * board description (YAML) in, a service table out whose property slots
 * (27, 28 and 35) run the driver's own lookup over it, with its records
 * laid out as the image lays them out. So a bring-up program or a test in
 * C reads a board with zelsys/property_read.h and zelsys/devicetree.h as
 * a driver does, with no C++ of its own.
 *
 *   ZelSysHostDatabase *Db = ZelSysHostDatabaseOpen(Data, Size, Error, sizeof Error);
 *   const ZelSysFuncTable *Table = ZelSysHostDatabaseTable(Db);
 *   ZelSysReadRegion(Table, "/soc/i2c@7e804000", 0, &Region);
 *   ZelSysHostDatabaseClose(Db);
 *
 * The table's slots take no context, so one database is open at a time:
 * a second open fails until the first is closed. The other slots of the
 * table are null.
 */
#ifndef ZELSYS_ZELCFG_HOST_DATABASE_H_
#define ZELSYS_ZELCFG_HOST_DATABASE_H_

#include <stddef.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSysHostDatabase ZelSysHostDatabase;

/* Imports (a device-tree blob, told by its magic) or reads (a
 * description) Data and compiles it. NULL on failure, with the reason in
 * Error (ErrorSize bytes, NUL-terminated; may be null). Import's warnings
 * are not reported. */
ZelSysHostDatabase *ZelSysHostDatabaseOpen(const void *Data, size_t Size, char *Error,
                                           size_t ErrorSize);

/* The service table reading Db; valid until Db is closed. */
const ZelSysFuncTable *ZelSysHostDatabaseTable(const ZelSysHostDatabase *Db);

/* Frees Db (null: nothing). */
void ZelSysHostDatabaseClose(ZelSysHostDatabase *Db);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_ZELCFG_HOST_DATABASE_H_ */
