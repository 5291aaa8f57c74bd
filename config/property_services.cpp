/*
 * Binds the database compiled into the driver to the lookup functions: each service passes
 * gPropertyDatabase along with the caller's own arguments and returns the lookup's result
 * unchanged, adding no checks or state.
 */
#include "config/property_services.h"

#include "config/lookup.h"
#include "config/property_db.h"

ZelSysResult ZelSysGetPropertyHandle(uint32_t DeviceId, PropertyHandle *Handle) {
  return PropertyGetHandle(&gPropertyDatabase, DeviceId, Handle);
}

ZelSysResult ZelSysGetPropertyHandleByName(const char *Name, PropertyHandle *Handle) {
  return PropertyGetHandleByName(&gPropertyDatabase, Name, Handle);
}

ZelSysResult ZelSysGetPropertyValue(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                                    PropertyValue *Value) {
  return PropertyGetValue(&gPropertyDatabase, Handle, Name, Id, Value);
}
