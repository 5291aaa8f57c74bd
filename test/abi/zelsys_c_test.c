/* The public header compiled as C11: its static assertions hold in C too,
 * and the offsets C sees are reported to the C++ tests. */
#include "zelsys/zelsys.h"

size_t ZelSysCOffset(int Which);

size_t ZelSysCOffset(int Which) {
  switch (Which) {
    case 0:
      return sizeof(ZelSysProtocol);
    case 1:
      return offsetof(ZelSysProtocol, Funcs) + offsetof(ZelSysFuncTable, FindSharedContext);
    case 2:
      return offsetof(StringDeviceList, Entries);
    case 3:
      return sizeof(StringDeviceEntry);
    case 4:
      return offsetof(DeviceOps, Info);
    case 5:
      return offsetof(PropertyValue, Value);
    case 6:
      return offsetof(MemoryObject, VirtualAddress2);
    case 7:
      return sizeof(ContextHeader);
    default:
      return 0;
  }
}
