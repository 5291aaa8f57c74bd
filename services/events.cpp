/*
 * Runs callback events that live entirely in storage the caller supplies. Creation stamps the
 * attribute word and empties the callback pair, a later set fills the pair, and a trigger calls it
 * directly before returning. The handle is the object's own address, so the storage must stay in
 * place while the handle is in use.
 */
#include "services/events.h"

#include "diag/debug.h"

uint64_t StaticObject[4] = {};

namespace {

constexpr uint32_t EVENT_ATTR_CREATED = EVENT_ATTR_CALLBACK | 0x1u;

// Event handles name the event with bit 0 cleared; 0 and 1 name none.
EventObject *EventFromHandle(ZelSysHandle Event) {
  return reinterpret_cast<EventObject *>(Event & ~static_cast<ZelSysHandle>(1));
}

}  // namespace

ZelSysResult ZelSysCreateEvent(uint32_t Attributes, ZelSysHandle *HandleOut, EventObject *Object) {
  if (HandleOut == nullptr || Object == nullptr) {
    ZELSYS_ERROR("Event object 0x%x or Event handle 0x%x is NULL\n",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Object)),
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HandleOut)));
    return RES_FAIL;
  }
  if ((Attributes & EVENT_ATTR_CALLBACK) == 0) {
    ZELSYS_ERROR("Attempt to create a non-callback event; dwEvtAttrib 0x%x\n", Attributes);
    return RES_FAIL;
  }
  // The caller's other bits are dropped: asking with 0xFFFFFFFF stores the same word as asking
  // with EVENT_ATTR_CALLBACK alone.
  Object->Attributes = EVENT_ATTR_CREATED;
  // A new event has no callback until one is set, whatever the storage
  // held before.
  Object->Callback = nullptr;
  Object->Context = 0;
  *HandleOut = reinterpret_cast<ZelSysHandle>(Object);
  return RES_OK;
}

ZelSysResult ZelSysControlEvent(ZelSysHandle Event, uint32_t Code, uint32_t Value1, uint64_t Value2,
                                uint32_t Value3) {
  EventObject *Object = EventFromHandle(Event);
  if (Object == nullptr) {
    return RES_FAIL;
  }
  // Codes other than the trigger succeed without the object being read, so only a handle of 0 or 1
  // makes them fail.
  if (Code != EVENT_CTRL_TRIGGER) {
    return RES_OK;
  }
  if ((Object->Attributes & EVENT_ATTR_CALLBACK) == 0 || Object->Callback == nullptr) {
    return RES_FAIL;
  }
  (void)Object->Callback(Object->Context, Value1, Value2, Value3);
  // The callback's own result is dropped; RES_OK says only that it was called.
  return RES_OK;
}

ZelSysResult ZelSysSetEventCallback(ZelSysHandle Event, EventCallback Callback, uint64_t Context) {
  EventObject *Object = EventFromHandle(Event);
  if (Object == nullptr || (Object->Attributes & EVENT_ATTR_CALLBACK) == 0) {
    ZELSYS_ERROR("Attempt to setup a callback func in a non-callback event\n");
    return RES_FAIL;
  }
  // A null Callback is accepted and disarms the event, so its next trigger returns RES_FAIL.
  Object->Callback = Callback;
  Object->Context = Context;
  return RES_OK;
}

ZelSysResult ZelSysCreateObjectHandle(uint64_t /*Unused*/, ZelSysHandle *HandleOut, void *Object) {
  *HandleOut = reinterpret_cast<ZelSysHandle>(Object != nullptr ? Object : StaticObject);
  return RES_OK;
}
