// Property services of the service table (slots 27, 28 and 35) over the
// database compiled into the driver.
#ifndef ZELSYS_CONFIG_PROPERTY_SERVICES_H_
#define ZELSYS_CONFIG_PROPERTY_SERVICES_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

// Slot 27: handle on the property list of the device with ID DeviceId.
ZelSysResult ZelSysGetPropertyHandle(uint32_t DeviceId, PropertyHandle *Handle);
// Slot 28: handle on the property list of the name-addressed device Name.
ZelSysResult ZelSysGetPropertyHandleByName(const char *Name, PropertyHandle *Handle);
// Slot 35: value of the property Name (or, with a null Name, of the
// numeric property Id) of the handle's device or of the system list.
ZelSysResult ZelSysGetPropertyValue(const PropertyHandle *Handle, const char *Name, uint32_t Id,
                                    PropertyValue *Value);

#endif  // ZELSYS_CONFIG_PROPERTY_SERVICES_H_
