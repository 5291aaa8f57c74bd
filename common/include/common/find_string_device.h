// Exact name search over a list of StringDeviceEntry records.
#ifndef ZELSYS_COMMON_FIND_STRING_DEVICE_H_
#define ZELSYS_COMMON_FIND_STRING_DEVICE_H_

#include "zelsys/zelsys.h"

// List is any record with the count (byte 16) and entries (byte 24) fields
// of a StringDeviceList, such as the property database root. Returns 0
// and the first entry whose name equals Name exactly, or RES_NOT_FOUND.
ZelSysResult FindStringDevice(const char *Name, const StringDeviceEntry **EntryOut,
                              const StringDeviceList *List);

#endif  // ZELSYS_COMMON_FIND_STRING_DEVICE_H_
