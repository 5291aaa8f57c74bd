/*
 * Devices, callback events, memory objects, cache maintenance and the
 * busy-wait, used through the first instance's function table.
 *
 * The devices part brings a small device driver of its own: it serves one
 * device by ID and by name, hands each client a handle record of its own
 * and keeps the device's reference count, as framework device drivers do.
 */
#include "client.h"

/* ------------------------------------------------------------------ */
/* A sample device driver                                              */
/* ------------------------------------------------------------------ */

#define SAMPLE_DEVICE_ID 0x5A3D0001u
#define SAMPLE_DEVICE_NAME "/qemu/sample"
#define SAMPLE_VERSION 0x00020003u /* interface 2, revision 3 */
#define SAMPLE_CLIENTS 8

/* One attached client. A slot belongs to a client from SampleCreate until SampleDetach, and its
   address serves as the handle meanwhile, so records must not move. */
typedef struct SampleClient {
  DeviceHandle Handle; /* first: the handle address is the record's */
  ClientContext Context;
  int InUse;
} SampleClient;

/* Static storage starts as zeros, so every slot is free and every counter is 0.
   CheckAttachAndDetach compares the counters with absolute values and does not reset them, so it
   expects to run once. */
static struct {
  DeviceContext Device; /* the reference count the framework reads */
  SampleClient Clients[SAMPLE_CLIENTS];
  int Creates;
  int Inits;
  int DeInits;
  int Detaches;
  int Infos;
  int ForeignHandles; /* operations reached with an address not ours */
  /* Keeps the pointer passed to create, not a copy of the text. It is NULL after an attach by ID. */
  const char *LastName;
  uint32_t LastId;
  /* What SampleInit returns. The checks set it to -5 to make one attach fail, then put RES_OK
     back. */
  ZelSysResult InitResult;
} gSample;

/* Finds the record by comparing addresses, so an unknown handle is never dereferenced. A handle
   whose slot was already released counts as foreign too, which makes a second detach or a late
   operation show up in ForeignHandles. */
static SampleClient *SampleClientOf(DeviceHandle *Handle) {
  for (int Index = 0; Index < SAMPLE_CLIENTS; ++Index) {
    if (Handle == &gSample.Clients[Index].Handle && gSample.Clients[Index].InUse) {
      return &gSample.Clients[Index];
    }
  }
  ++gSample.ForeignHandles;
  return NULL;
}

static ZelSysResult ZELSYS_API SampleDetach(DeviceHandle *Handle) {
  SampleClient *Client = SampleClientOf(Handle);
  /* Counted before the handle is judged, so failed detaches are included in the total. */
  ++gSample.Detaches;
  if (Client == NULL) {
    return RES_FAIL;
  }
  Client->InUse = 0;
  /* Balances the increment in SampleCreate. The count changes in these two places alone; Init and
     DeInit leave it as it is. */
  --gSample.Device.RefCount;
  return RES_OK;
}

/* The lookup is made for its side effect of counting foreign handles; the result depends on
   InitResult alone. */
static ZelSysResult ZELSYS_API SampleInit(DeviceHandle *Handle) {
  (void)SampleClientOf(Handle);
  ++gSample.Inits;
  return gSample.InitResult;
}

static ZelSysResult ZELSYS_API SampleDeInit(DeviceHandle *Handle) {
  (void)SampleClientOf(Handle);
  ++gSample.DeInits;
  return RES_OK;
}

static ZelSysResult ZELSYS_API SampleInfo(DeviceHandle *Handle, void *Record, uint32_t Size) {
  ++gSample.Infos;
  /* The lookup stands first so that a foreign handle is counted even when the record is too small.
     Nothing is written to Record unless both tests pass. */
  if (SampleClientOf(Handle) == NULL || Size < DEVICE_INFO_SIZE) {
    return RES_FAIL;
  }
  DeviceInfoRecord *Info = (DeviceInfoRecord *)Record;
  Info->Word0 = SAMPLE_DEVICE_ID;
  Info->Version = SAMPLE_VERSION;
  return RES_OK;
}

static const DeviceOps kSampleOps = {NULL, SampleDetach, SampleInit, SampleDeInit,
                                     NULL, NULL,         SampleInfo};

/* Takes the lowest free slot, so the first attach gets Clients[0], which CheckAttachAndDetach
   relies on. With all eight slots in use it fails and leaves *HandleOut untouched. */
static ZelSysResult ZELSYS_API SampleCreate(const char *Name, uint32_t DeviceId,
                                            DeviceHandle **HandleOut) {
  ++gSample.Creates;
  gSample.LastName = Name;
  gSample.LastId = DeviceId;
  for (int Index = 0; Index < SAMPLE_CLIENTS; ++Index) {
    SampleClient *Client = &gSample.Clients[Index];
    if (!Client->InUse) {
      Client->InUse = 1;
      Client->Handle.Ops = &kSampleOps;
      /* Links handle to client context to device context. This chain leads from a handle to the
         shared reference count, so it must be complete before the handle is given out. */
      Client->Handle.ClientCtx = &Client->Context;
      Client->Context.DeviceCtx = &gSample.Device;
      /* The new client is counted here, before Init: the first one is attached at count 1, the
         second at count 2. */
      ++gSample.Device.RefCount;
      *HandleOut = &Client->Handle;
      return RES_OK;
    }
  }
  return RES_FAIL;
}

static const uint32_t kSampleIds[] = {0x5A3D0000u, SAMPLE_DEVICE_ID};
/* The 2 is the number of entries in kSampleIds and must change with it. The sample device's ID
   stands second there, so attaching it also shows that the search goes past the first entry. */
static const DriverInfo kSampleDriver = {SampleCreate, 2, 0, kSampleIds};
static const DriverInfo *const kSampleDrivers[] = {&kSampleDriver};
static const DriverInfoList kSampleDriverList = {1, 0, kSampleDrivers};
/* The first entry has no driver. It lets the checks show that a listed name alone is not enough
   for an attach. */
static const StringDeviceEntry kSampleEntries[] = {
    {"/qemu/properties-only", 0, 0, NULL, 0, 0},
    {SAMPLE_DEVICE_NAME, 0, 0, &kSampleDriver, 0, 0},
};
static const StringDeviceList kSampleDeviceList = {0, 0, 2, 0, kSampleEntries};

/* Walks one device through its whole life: four attaches, two refused versions, four detaches,
   then failures. The steps depend on each other, since the expected counts add up from the start. */
static void CheckAttachAndDetach(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  DeviceHandle *ById = NULL;
  DeviceHandle *ByName = NULL;
  DeviceHandle *ByIdVersioned = NULL;
  DeviceHandle *ByNameVersioned = NULL;

  ZelSysFuncTable *Table = NULL;
  /* Without the registration no attach below could succeed, so the function gives up here instead
     of reporting a string of follow-on failures. */
  if (!CHECK_EQ(
          Client->Driver.Protocol->RegisterModule(&kSampleDriverList, &kSampleDeviceList, &Table),
          RES_OK, "the sample module registers its driver and name lists")) {
    return;
  }
  Say("sample device 0x%x registered by ID and as \"%s\"", SAMPLE_DEVICE_ID, SAMPLE_DEVICE_NAME);

  CHECK_EQ(Funcs->AttachDevice(SAMPLE_DEVICE_ID, &ById), RES_OK, "attach by ID");
  CHECK(ById == &gSample.Clients[0].Handle, "the handle is the one create gave out");
  CHECK(gSample.LastName == NULL && gSample.LastId == SAMPLE_DEVICE_ID,
        "create is called with no name and the ID");
  CHECK_EQ(gSample.Inits, 1, "Init runs for the first client");
  Say("attached by ID: handle %p, reference count %u, Init called %d time(s)", (void *)ById,
      gSample.Device.RefCount, gSample.Inits);

  CHECK_EQ(Funcs->AttachNamedDevice(SAMPLE_DEVICE_NAME, &ByName), RES_OK, "attach by name");
  CHECK(gSample.LastName != NULL && TextEqual(gSample.LastName, SAMPLE_DEVICE_NAME) &&
            gSample.LastId == 0,
        "create is called with the name and ID 0");
  CHECK_EQ(gSample.Inits, 1, "Init does not run for the second client");
  Say("attached by name: handle %p, reference count %u, Init still called %d time(s)",
      (void *)ByName, gSample.Device.RefCount, gSample.Inits);

  /* The upper half of a version is the interface, the lower half the revision. The device is
     0x20003: by ID, client 0x20001 passes because the interfaces match and revision 1 is not above
     3. */
  CHECK_EQ(Funcs->AttachDeviceVersioned(0, SAMPLE_DEVICE_ID, 0x00020001u, &ByIdVersioned), RES_OK,
           "versioned attach by ID accepts revision 1 of interface 2");
  /* By name, a match of the interface is enough: revision 7 is accepted although the device has 3.
     The same version is refused by ID below. */
  CHECK_EQ(Funcs->AttachNamedDeviceVersioned(0, SAMPLE_DEVICE_NAME, 0x00020007u, &ByNameVersioned),
           RES_OK, "versioned attach by name accepts a higher revision of the same interface");
  CHECK_EQ(gSample.Infos, 2, "each versioned attach asked for the info record");
  CHECK_EQ(gSample.Device.RefCount, 4, "four clients attached");
  Say("versioned attach: device version 0x%x suits clients 0x20001 (by ID) and 0x20007 (by name)",
      SAMPLE_VERSION);

  /* Versions that do not suit: the device is detached again at once. */
  SayDeliberate("client version 0x20007 by ID, 0x30000 by name");
  /* The mark remembers a position in the driver's console output, so that a count made from it
     covers just what the next call prints. */
  size_t Mark = DriverConsoleMark();
  /* Starts as a valid non-null handle; otherwise the check for NULL could not tell a cleared
     handle from one left untouched. */
  DeviceHandle *Refused = ById;
  CHECK_EQ(Funcs->AttachDeviceVersioned(0, SAMPLE_DEVICE_ID, 0x00020007u, &Refused),
           RES_VERSION_MISMATCH, "by ID a higher client revision is refused");
  CHECK(Refused == NULL, "the refused handle is cleared");
  CHECK_EQ(
      DriverConsoleCount(
          Mark,
          "Client version 0x20007 and device version 0x20003 differ; device Id 0x5A3D0001\r\n"),
      1, "the version mismatch is reported");
  Mark = DriverConsoleMark();
  Refused = ById;
  CHECK_EQ(Funcs->AttachNamedDeviceVersioned(0, SAMPLE_DEVICE_NAME, 0x00030000u, &Refused),
           RES_FAIL, "by name another interface is refused");
  CHECK(Refused == NULL, "that handle is cleared too");
  /* An unchanged mark means the driver printed nothing in between. */
  CHECK_EQ(DriverConsoleMark(), Mark, "the refusal by name is silent");
  /* Each refused attach went through create and raised the count to 5 for a moment. Back at 4, it
     shows that Detach ran both times. */
  CHECK_EQ(gSample.Device.RefCount, 4, "refused clients were detached");
  CHECK_EQ(gSample.DeInits, 0, "DeInit has not run while clients remain");
  Say("refused: 0x20007 by ID (-83, reported above), 0x30000 by name (-1, silent); "
      "both detached again");

  /* ById is held back to the end, so that the count falls from 4 to 1 here and DeInit can be seen
     to wait for the last client. */
  CHECK_EQ(Funcs->DetachDevice(ByNameVersioned), RES_OK, "detach");
  CHECK_EQ(Funcs->DetachDevice(ByIdVersioned), RES_OK, "detach");
  CHECK_EQ(Funcs->DetachDevice(ByName), RES_OK, "detach");
  CHECK_EQ(gSample.DeInits, 0, "DeInit waits for the last client");
  Say("three clients detached: reference count %u, DeInit called %d time(s)",
      gSample.Device.RefCount, gSample.DeInits);
  CHECK_EQ(Funcs->DetachDevice(ById), RES_OK, "detach of the last client");
  CHECK_EQ(gSample.DeInits, 1, "DeInit runs for the last client");
  CHECK_EQ(gSample.Device.RefCount, 0, "no client remains");
  /* Four accepted clients and two refused ones make six. DeInit ran once in the same time, because
     the count reached zero once. */
  CHECK_EQ(gSample.Detaches, 6, "Detach ran for every client, refused ones included");
  Say("last client detached: DeInit called %d time(s), Detach %d time(s), reference count %u",
      gSample.DeInits, gSample.Detaches, gSample.Device.RefCount);

  /* Failures. */
  SayDeliberate(
      "attaching ID 0x5A3DFFFF, \"/qemu/Sample\" and \"/qemu/properties-only\", "
      "which no driver serves");
  Mark = DriverConsoleMark();
  DeviceHandle *Handle = ById;
  CHECK_EQ(Funcs->AttachDevice(0x5A3DFFFFu, &Handle), RES_NO_DRIVER, "an unknown ID");
  CHECK(Handle == NULL, "leaves no handle");
  CHECK_EQ(DriverConsoleCount(Mark, "ZEL device (0x5A3DFFFF) not found\r\n"), 1,
           "the unknown ID is reported");
  Mark = DriverConsoleMark();
  /* Differs from the registered "/qemu/sample" in the case of one letter, which is enough to miss
     it. */
  CHECK_EQ(Funcs->AttachNamedDevice("/qemu/Sample", &Handle), RES_NO_DRIVER, "names match exactly");
  CHECK_EQ(Funcs->AttachNamedDevice("/qemu/properties-only", &Handle), RES_NO_DRIVER,
           "a name without a driver is not attached");
  /* Adding the two counts gives 2 when each message appears once. The message puts "0x" before
     names as well as IDs, so the expected text must carry it. */
  CHECK_EQ(DriverConsoleCount(Mark, "ZEL device (0x/qemu/Sample) not found\r\n") +
               DriverConsoleCount(Mark, "ZEL device (0x/qemu/properties-only) not found\r\n"),
           2, "both names are reported as not found");

  /* Must happen while no client is attached, because Init runs for the first client and a further
     attach would not reach the failure. */
  gSample.InitResult = -5;
  const int DeInitsBefore = gSample.DeInits;
  Handle = ById;
  CHECK_EQ(Funcs->AttachDevice(SAMPLE_DEVICE_ID, &Handle), -5, "a failing Init fails the attach");
  CHECK(Handle == NULL, "and leaves no handle");
  /* DeInit is expected even though Init failed. The comparison is relative to the count just
     saved, since DeInit already ran once above. */
  CHECK(gSample.DeInits == DeInitsBefore + 1 && gSample.Device.RefCount == 0,
        "the failed attach is undone with DeInit and Detach");
  /* Restored so that a later attach of the sample device would not fail as well. */
  gSample.InitResult = RES_OK;
  Say("a failing Init (-5) is undone: DeInit and Detach ran, reference count %u",
      gSample.Device.RefCount);
  CHECK_EQ(Funcs->DetachDevice(NULL), RES_FAIL, "detach of a null handle fails");
  /* Placed after the detach of NULL on purpose: had that call reached SampleDetach, the lookup
     would have counted it as foreign. */
  CHECK_EQ(gSample.ForeignHandles, 0, "every operation got a handle the driver gave out");

  /* Takes the same two lists that were registered. They are static, so they outlive the
     registration. */
  CHECK_EQ(Client->Driver.Protocol->DeregisterModule(&kSampleDriverList, &kSampleDeviceList),
           RES_OK, "the sample module deregisters");
}

/* ------------------------------------------------------------------ */
/* A faulty driver: create reports success, hands back address 0       */
/* ------------------------------------------------------------------ */

#define NULL_HANDLE_ID 0x5A3D0002u     /* hands back a null handle */
#define TAG_ONLY_HANDLE_ID 0x5A3D0003u /* hands back the tag bit alone */

static int gAddressZeroCreates;

/* Claims success while storing a handle that holds no address: either 0 or just the tag bit, which
   is 0 once the tag is removed. The second form is there because a plain null test would let it
   through. */
static ZelSysResult ZELSYS_API AddressZeroCreate(const char *Name, uint32_t DeviceId,
                                                 DeviceHandle **HandleOut) {
  ++gAddressZeroCreates;
  /* An attach by ID brings no name, so Name is tested before TextEqual reads it. */
  const int TagOnly =
      DeviceId == TAG_ONLY_HANDLE_ID || (Name != NULL && TextEqual(Name, "/qemu/tag-bit-handle"));
  *HandleOut = (DeviceHandle *)(uintptr_t)(TagOnly ? DEVICE_HANDLE_TAG : 0);
  return RES_OK;
}

static const uint32_t kAddressZeroIds[] = {NULL_HANDLE_ID, TAG_ONLY_HANDLE_ID};
static const DriverInfo kAddressZeroDriver = {AddressZeroCreate, 2, 0, kAddressZeroIds};
static const DriverInfo *const kAddressZeroDrivers[] = {&kAddressZeroDriver};
static const DriverInfoList kAddressZeroDriverList = {1, 0, kAddressZeroDrivers};
static const StringDeviceEntry kAddressZeroEntries[] = {
    {"/qemu/null-handle", 0, 0, &kAddressZeroDriver, 0, 0},
    {"/qemu/tag-bit-handle", 0, 0, &kAddressZeroDriver, 0, 0},
};
static const StringDeviceList kAddressZeroDeviceList = {0, 0, 2, 0, kAddressZeroEntries};

/* The attach fails (by ID -1, by name -82), the handle stays null and
 * nothing is read or called through address 0. */
static void CheckCreateHandingBackAddressZero(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  ZelSysFuncTable *Table = NULL;
  if (!CHECK_EQ(Client->Driver.Protocol->RegisterModule(&kAddressZeroDriverList,
                                                        &kAddressZeroDeviceList, &Table),
                RES_OK, "a module whose create hands back address 0 registers")) {
    return;
  }
  /* Taken once before the loop, so the silence check below covers all eight attaches together. */
  const size_t Mark = DriverConsoleMark();
  static const uint32_t Ids[] = {NULL_HANDLE_ID, TAG_ONLY_HANDLE_ID};
  static const char *const Names[] = {"/qemu/null-handle", "/qemu/tag-bit-handle"};
  int Failed = 0;
  int Cleared = 0;
  for (int Index = 0; Index < 2; ++Index) {
    /* Any non-null address will do here. It is set again before each attach, so that each call has
       to clear the handle itself. */
    DeviceHandle *Handle = (DeviceHandle *)&Table;
    /* A comparison yields 0 or 1, so Failed counts the attaches that gave exactly the expected
       code. Two rounds of four kinds make 8. */
    Failed += Funcs->AttachDevice(Ids[Index], &Handle) == RES_FAIL;
    Cleared += Handle == NULL;
    Handle = (DeviceHandle *)&Table;
    Failed += Funcs->AttachDeviceVersioned(0, Ids[Index], 0x10000u, &Handle) == RES_FAIL;
    Cleared += Handle == NULL;
    Handle = (DeviceHandle *)&Table;
    Failed += Funcs->AttachNamedDevice(Names[Index], &Handle) == RES_NO_DRIVER;
    Cleared += Handle == NULL;
    Handle = (DeviceHandle *)&Table;
    Failed +=
        Funcs->AttachNamedDeviceVersioned(0, Names[Index], 0x10000u, &Handle) == RES_NO_DRIVER;
    Cleared += Handle == NULL;
  }
  CHECK_EQ(Failed, 8, "attach fails when create hands back address 0 (-1 by ID, -82 by name)");
  CHECK_EQ(Cleared, 8, "and leaves every handle null");
  CHECK_EQ(gAddressZeroCreates, 8, "create ran once per attach");
  CHECK_EQ(DriverConsoleMark(), Mark, "silently, like a failing create");
  Say("create handing back a null handle or the tag bit alone: 8 attaches failed, "
      "nothing called through address 0");
  CHECK_EQ(
      Client->Driver.Protocol->DeregisterModule(&kAddressZeroDriverList, &kAddressZeroDeviceList),
      RES_OK, "that module deregisters");
}

/* ------------------------------------------------------------------ */
/* Callback events                                                     */
/* ------------------------------------------------------------------ */

static struct {
  int Calls;
  uint64_t Context;
  uint32_t Value1;
  uint64_t Value2;
  uint32_t Value3;
} gFired;

static ZelSysResult ZELSYS_API OnEvent(uint64_t Context, uint32_t Value1, uint64_t Value2,
                                       uint32_t Value3) {
  ++gFired.Calls;
  gFired.Context = Context;
  gFired.Value1 = Value1;
  gFired.Value2 = Value2;
  gFired.Value3 = Value3;
  return RES_OK;
}

/* Stays 0 as long as CreateEvent clears or ignores what the storage held before. */
static int gStaleCalls;
static ZelSysResult ZELSYS_API StaleCallback(uint64_t Context, uint32_t Value1, uint64_t Value2,
                                             uint32_t Value3) {
  (void)Context;
  (void)Value1;
  (void)Value2;
  (void)Value3;
  ++gStaleCalls;
  return RES_OK;
}

static void CheckEvents(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  EventObject Event;
  /* Storage from an earlier use still holds a callback. */
  Event.Callback = StaleCallback;
  Event.Context = 0xDEAD;
  ZelSysHandle Handle = 0;
  CHECK_EQ(Funcs->CreateEvent(0xFFFFFFFFu, &Handle, &Event), RES_OK, "an event is created");
  CHECK(Handle == (ZelSysHandle)&Event, "its handle is the storage's address");
  CHECK_EQ(Event.Attributes, 0x21, "attribute word 0x21");
  CHECK_EQ(Funcs->ControlEvent(Handle, EVENT_CTRL_TRIGGER, 1, 2, 3), RES_FAIL,
           "firing before a callback is set fails");
  CHECK_EQ(gStaleCalls, 0, "and calls nothing the storage held");

  CHECK_EQ(Funcs->SetEventCallback(Handle, OnEvent, 0xC0FFEE), RES_OK, "a callback is set");
  /* The event's address is aligned, so adding 1 sets bit 0. The call must drop that bit to find
     the object again. */
  CHECK_EQ(Funcs->ControlEvent(Handle + 1, EVENT_CTRL_TRIGGER, 0x11111111u, 0x2222222233333333ull,
                               0x44444444u),
           RES_OK, "the event fires (handle with bit 0 set)");
  /* The three values differ from each other, and the second one differs in its two halves, so
     swapped arguments or a value cut to 32 bits would be noticed. */
  CHECK(gFired.Calls == 1 && gFired.Context == 0xC0FFEE && gFired.Value1 == 0x11111111u &&
            gFired.Value2 == 0x2222222233333333ull && gFired.Value3 == 0x44444444u,
        "the callback receives its context and the three values");
  Say("event fired: callback got context 0x%llx and values 0x%x, 0x%llx, 0x%x", gFired.Context,
      gFired.Value1, gFired.Value2, gFired.Value3);
  CHECK_EQ(Funcs->ControlEvent(Handle, 0x200, 0, 0, 0), RES_OK, "other codes are accepted");
  CHECK_EQ(gFired.Calls, 1, "and call nothing");
  /* Handle 1 is bit 0 with no address behind it. It must be refused rather than taken for an
     object at address 0. */
  CHECK_EQ(Funcs->ControlEvent(1, EVENT_CTRL_TRIGGER, 0, 0, 0), RES_FAIL, "handle 1 is invalid");

  SayDeliberate("a non-callback event (attributes 0x1F) and a callback on handle 0");
  size_t Mark = DriverConsoleMark();
  CHECK_EQ(Funcs->CreateEvent(0x1F, &Handle, &Event), RES_FAIL, "a non-callback event is refused");
  CHECK_EQ(Funcs->SetEventCallback(0, OnEvent, 0), RES_FAIL, "a callback on handle 0 is refused");
  CHECK_EQ(
      DriverConsoleCount(Mark, "Attempt to create a non-callback event; dwEvtAttrib 0x1F\r\n") +
          DriverConsoleCount(Mark, "Attempt to setup a callback func in a non-callback event\r\n"),
      2, "both refusals are reported");

  ZelSysHandle First = 0;
  ZelSysHandle Second = 0;
  ZelSysHandle Own = 0;
  CHECK_EQ(Funcs->CreateObjectHandle(0, &First, NULL), RES_OK, "an object handle without storage");
  CHECK_EQ(Funcs->CreateObjectHandle(0, &Second, NULL), RES_OK, "and another");
  /* Callers that pass no storage share one object, so two such handles cannot be told apart and do
     not stand for separate objects. */
  CHECK(First != 0 && First == Second, "both name the driver's one static object");
  CHECK(InsideImage(&Client->Driver, (const void *)First), "which lies in the driver image");
  CHECK_EQ(Funcs->CreateObjectHandle(0, &Own, &Event), RES_OK, "an object handle on own storage");
  CHECK(Own == (ZelSysHandle)&Event, "names that storage");
}

/* ------------------------------------------------------------------ */
/* Memory objects                                                      */
/* ------------------------------------------------------------------ */

static uint8_t gGivenRegion[256];

static void CheckMemoryObjects(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  /* Rounds the size up to whole words: (60 + 7) / 8 is 8 words, or 64 bytes. Using uint64_t
     elements is what gives the alignment. */
  uint64_t Storage[(MEM_OBJECT_SIZE + 7) / 8]; /* 60 bytes, 8-byte aligned */
  MemoryObject *Object = (MemoryObject *)Storage;
  ZelSysHandle Handle = 0;
  MemoryObjectInfo Info;

  CHECK_EQ(Funcs->CreateMemObject(0x00080C40u, MEM_ADDR_UNSPECIFIED, MEM_ADDR_UNSPECIFIED, 100,
                                  &Handle, Object),
           RES_OK, "a memory object over a new pool region");
  CHECK(Handle == (ZelSysHandle)Object, "in the caller's storage");
  CHECK_EQ(Object->Tag, MEM_OBJECT_TAG, "tagged");
  /* Attribute 0x00080C40 goes in and 0x00080C33 is stored: bits 4-19 change from 0x80C4 to 0x80C3,
     and bits 0-1 add 3. */
  CHECK_EQ(Object->Attributes, 0x00080C33u, "attributes 0x80C4 stored as 0x80C3, bits 0-1 set");
  CHECK(Object->VirtualAddress % 32 == 0 && Object->VirtualAddress != 0 &&
            Object->VirtualAddress == Object->PhysicalAddress,
        "the region is 32-byte aligned, identity-mapped");
  uint8_t *Region = (uint8_t *)(uintptr_t)Object->VirtualAddress;
  /* Fills the region completely before reading any of it back, so that bytes sharing storage would
     be caught as well. */
  for (int Index = 0; Index < 100; ++Index) {
    Region[Index] = (uint8_t)Index;
  }
  int RegionOk = 1;
  for (int Index = 0; Index < 100; ++Index) {
    RegionOk &= Region[Index] == (uint8_t)Index;
  }
  CHECK(RegionOk, "the region holds 100 usable bytes");
  /* The handle again carries bit 0, which the lookup has to ignore. */
  CHECK_EQ(Funcs->GetMemObjectInfo(Handle + 1, &Info), RES_OK, "its description");
  /* The description leaves out bits 0-1: the stored 0x80C33 is reported as 0x80C30. */
  CHECK(Info.VirtualAddress == Object->VirtualAddress &&
            Info.PhysicalAddress == Info.VirtualAddress && Info.Length == 100 &&
            Info.Length2 == 100 && Info.Attributes == 0x80C30u,
        "reports addresses, the length twice and bits 4-19");
  Say("memory object over pool: region %p, length %u, attributes 0x%x", (void *)Region, Info.Length,
      Object->Attributes);

  ZelSysHandle PoolObject = 0;
  /* With NULL as storage the driver allocates the object itself. The handle is then the one way to
     reach it, which is why it is turned back into a pointer below. */
  CHECK_EQ(Funcs->CreateMemObject(MEM_ATTR_GIVEN_ADDR, (uintptr_t)gGivenRegion,
                                  (uintptr_t)gGivenRegion, sizeof gGivenRegion, &PoolObject, NULL),
           RES_OK, "a memory object over given addresses, the object from pool");
  const MemoryObject *Given = (const MemoryObject *)PoolObject;
  /* Given is tested first, so a failed creation ends in a failed check and not in a read through
     null. The value 0x80400003 is made up of bits 31, 22, 1 and 0. */
  CHECK(Given != NULL && Given->Self == PoolObject && Given->Attributes == 0x80400003u,
        "the pool object carries bit 31");
  CHECK_EQ(Funcs->GetMemObjectInfo(PoolObject, &Info), RES_OK, "its description");
  CHECK(Info.VirtualAddress == (uintptr_t)gGivenRegion && Info.Length == sizeof gGivenRegion,
        "the given region is recorded unchanged");
  Say("memory object over given addresses: region %p, object %p, attributes 0x%x",
      (void *)gGivenRegion, (void *)Given, Given->Attributes);

  SayDeliberate("memory objects over addresses it cannot use");
  size_t Mark = DriverConsoleMark();
  /* A recognisable non-zero value, so that the check for 0 proves the refused call wrote the
     handle. */
  Handle = 0x77;
  CHECK_EQ(Funcs->CreateMemObject(0, MEM_ADDR_UNSPECIFIED, 0x1000, 16, &Handle, Object), RES_FAIL,
           "addresses without the given-address bit are refused");
  CHECK_EQ(Handle, 0, "with no handle");
  CHECK_EQ(Funcs->CreateMemObject(MEM_ATTR_GIVEN_ADDR, 0x80000000u, 0, 16, &Handle, Object),
           RES_FAIL, "a given virtual address without physical address is refused");
  CHECK_EQ(DriverConsoleCount(Mark,
                              "Cannot use specified virtual or physical addresses to create "
                              "mem sections\r\n") +
               DriverConsoleCount(Mark,
                                  "MMU SW Config Error; VirtualAddr:0x80000000 "
                                  "PhysicalAddr:0x0\r\n"),
           2, "both refusals are reported");
  CHECK_EQ(Funcs->GetMemObjectInfo(1, &Info), RES_FAIL, "handle 1 has no description");
}

/* ------------------------------------------------------------------ */
/* Cache maintenance                                                   */
/* ------------------------------------------------------------------ */

/* Whole lines of any length (16 to 2048 bytes) and nothing else. */
static uint8_t gCacheBuffer[4096] __attribute__((aligned(2048)));

/* Writing zero to csselr_el1 selects the level 1 data or unified cache, and the isb makes that
   selection take effect before ccsidr_el1 is read. The low three bits encode the length: 2 gives
   16 << 2, or 64 bytes. */
static uint32_t ReadLineLength(void) {
  uint64_t Ccsidr;
  __asm__ volatile("msr csselr_el1, xzr\n\tisb\n\tmrs %0, ccsidr_el1" : "=r"(Ccsidr) : : "memory");
  return 16u << (Ccsidr & 7u);
}

static int BufferIntact(void) {
  for (size_t Index = 0; Index < sizeof gCacheBuffer; ++Index) {
    /* The pattern must match the one CheckCache writes. It starts 3, 10, 17 and wraps at 256, so
       index 37 holds 262 - 256 = 6. */
    if (gCacheBuffer[Index] != (uint8_t)(Index * 7u + 3u)) {
      return 0;
    }
  }
  return 1;
}

static void CheckCache(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  for (size_t Index = 0; Index < sizeof gCacheBuffer; ++Index) {
    gCacheBuffer[Index] = (uint8_t)(Index * 7u + 3u);
  }
  /* Clean first, so that the invalidation after it drops no data. */
  CHECK_EQ(Funcs->CacheCommand(CACHE_CMD_CLEAN, (uintptr_t)gCacheBuffer, sizeof gCacheBuffer),
           RES_OK, "clean over the buffer");
  CHECK(BufferIntact(), "the buffer is intact after the clean");
  /* Covers offsets 5 to 1004, so neither end falls on a line boundary. With 64-byte lines, the
     lines touched are bytes 0 to 1023, still inside the buffer. */
  CHECK_EQ(Funcs->CacheCommand(CACHE_CMD_CLEAN_INVALIDATE, (uintptr_t)gCacheBuffer + 5, 1000),
           RES_OK, "clean and invalidate over an unaligned part");
  CHECK(BufferIntact(), "intact after the clean and invalidate");
  /* Nothing has written to the buffer since the clean, so memory already holds the pattern. A
     write added in between could be lost here and fail the next check. */
  CHECK_EQ(Funcs->CacheCommand(CACHE_CMD_INVALIDATE, (uintptr_t)gCacheBuffer, sizeof gCacheBuffer),
           RES_OK, "invalidate over the cleaned buffer");
  CHECK(BufferIntact(), "intact after the invalidation");
  CHECK_EQ(Funcs->CacheCommand(CACHE_CMD_CLEAN, (uintptr_t)gCacheBuffer, 0), RES_OK,
           "an empty range");
  Say("cache commands 2, 3 and 1 over %u bytes at %p (%u-byte lines): contents intact",
      (uint32_t)sizeof gCacheBuffer, (void *)gCacheBuffer, ReadLineLength());

  SayDeliberate("cache command 4, which does not exist");
  const size_t Mark = DriverConsoleMark();
  CHECK_EQ(Funcs->CacheCommand(4, (uintptr_t)gCacheBuffer, 64), RES_FAIL, "command 4 is invalid");
  CHECK_EQ(DriverConsoleCount(Mark, "Invalid cache command 0x4\r\n"), 1, "and reported");
}

/* ------------------------------------------------------------------ */
/* Busy-wait                                                           */
/* ------------------------------------------------------------------ */

static uint64_t ReadCounter(void) {
  uint64_t Value;
  __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(Value) : : "memory");
  return Value;
}

static uint64_t ReadFrequency(void) {
  uint64_t Value;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(Value));
  return Value;
}

static void CheckBusyWait(QemuClient *Client) {
  ZelSysFuncTable *Funcs = Client->Funcs;
  /* At 19.2 ticks per microsecond, 2000 microseconds come to 2000 * 192 / 10 = 38400 ticks. The
     factor is written as 192 / 10 to stay in integers. */
  const uint32_t Microseconds = 2000;
  const uint64_t Before = ReadCounter();
  const uint64_t Returned = Funcs->BusyWait(Microseconds);
  const uint64_t Elapsed = ReadCounter() - Before;
  CHECK_EQ(Returned, Microseconds, "the busy-wait gives its count back");
  /* The build's fixed 19.2 MHz: 19.2 counter ticks per microsecond. */
  CHECK(Elapsed >= (uint64_t)Microseconds * 192u / 10u,
        "at least 19.2 counter ticks per microsecond elapse");
  CHECK_EQ(Funcs->BusyWait(0), 0, "a zero wait returns at once");
  /* The frequency is printed for the reader and plays no part in the check. */
  Say("busy-wait of %u us: %llu counter ticks elapsed (at least %u expected; counter at %llu Hz)",
      Microseconds, Elapsed, Microseconds * 192u / 10u, ReadFrequency());
}

/* Call it once per start, after the first instance's table is in Client->Funcs, because the static
   counters carry over. The groups do not build on each other: the two that register a module also
   deregister it, and a failed registration ends just its own group. */
void RunDeviceChecks(QemuClient *Client) {
  CheckAttachAndDetach(Client);
  CheckCreateHandingBackAddressZero(Client);
  CheckEvents(Client);
  CheckMemoryObjects(Client);
  CheckCache(Client);
  CheckBusyWait(Client);
}
