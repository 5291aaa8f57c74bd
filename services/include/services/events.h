// Callback events and object handles.
#ifndef ZELSYS_SERVICES_EVENTS_H_
#define ZELSYS_SERVICES_EVENTS_H_

#include <stdint.h>

#include "zelsys/zelsys.h"

// The object handed out by ZelSysCreateObjectHandle to every caller that
// brings no storage of its own. Zero at load; the driver never touches it.
extern uint64_t StaticObject[4];

ZelSysResult ZelSysCreateEvent(uint32_t Attributes, ZelSysHandle *HandleOut, EventObject *Object);
ZelSysResult ZelSysControlEvent(ZelSysHandle Event, uint32_t Code, uint32_t Value1, uint64_t Value2,
                                uint32_t Value3);
ZelSysResult ZelSysSetEventCallback(ZelSysHandle Event, EventCallback Callback, uint64_t Context);
ZelSysResult ZelSysCreateObjectHandle(uint64_t Unused, ZelSysHandle *HandleOut, void *Object);

#endif  // ZELSYS_SERVICES_EVENTS_H_
