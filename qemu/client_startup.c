/*
 * Start-up, the service table and registration, seen from a client of the
 * first instance.
 */
#include "client.h"

/* Checks a started driver from a client's side: its start-up status, the service table that
   LocateProtocol returns, module registration and the log service. RunStartupChecks runs the
   groups in that order on one QemuClient, whose Driver, BootServices and Funcs they share. Calls
   are judged by their result codes and, where the effect is text, by what the driver console
   gained after a mark taken just before the call. */
static const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

/* Slots that never carry a service (restated on purpose: an independent
 * check of the driver's table, not read from it). */
static const int kEmptySlots[] = {3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 18, 24, 25, 26, 33};

static int IsEmptySlot(int Slot) {
  for (size_t Index = 0; Index < sizeof kEmptySlots / sizeof kEmptySlots[0]; ++Index) {
    if (kEmptySlots[Index] == Slot) {
      return 1;
    }
  }
  return 0;
}

static void CheckServiceTable(QemuClient *Client) {
  const DriverInstance *Driver = &Client->Driver;
  /* The record is read as 64-bit words: word 0 is the revision and word N is slot N, so the loop
     below can start at 1 and use slot numbers directly. */
  const uint64_t *Words = (const uint64_t *)Driver->Protocol;

  void *Located = NULL;
  CHECK_EQ(Client->BootServices->LocateProtocol(&kZelSysGuid, NULL, &Located), EFI_SUCCESS,
           "LocateProtocol finds the service table");
  CHECK(Located == Driver->Protocol, "the located table is the instance's static record");
  CHECK(InsideImage(Driver, Located), "the table lies inside the driver image");

  CHECK_EQ(Words[0], ZELSYS_PROTOCOL_REVISION, "revision word");
  /* Both flags gather over the whole table with &=, so one bad slot fails its check whatever the
     later slots hold. */
  int EmptyOk = 1;
  int Present = 0;
  int InsideOk = 1;
  for (int Slot = 1; Slot <= ZELSYS_PROTOCOL_SLOTS; ++Slot) {
    if (IsEmptySlot(Slot)) {
      EmptyOk &= Words[Slot] == 0;
    } else if (Words[Slot] != 0) {
      /* A zero in a slot outside kEmptySlots is not a failure here; it only lowers the count that
         is printed. The slots that must be filled are checked by number after the loop. */
      ++Present;
      InsideOk &= InsideImage(Driver, (const void *)(uintptr_t)Words[Slot]);
    }
  }
  CHECK(EmptyOk, "slots 3-8, 11, 12, 15, 16, 18, 24-26 and 33 hold 0");
  CHECK(InsideOk, "every filled slot points into the driver image");
  CHECK(Words[1] != 0 && Words[2] != 0 && Words[36] != 0 && Words[37] != 0 && Words[38] != 0,
        "registration, log and shared-context slots are filled");
  Say("service table found: revision 0x%llx, %d of 23 services present", Words[0], Present);

  /* Three 8-byte words (revision, slots 1 and 2) come before slot 3: 3 * 8 = 24. */
  CHECK((const uint8_t *)Client->Funcs == (const uint8_t *)Driver->Protocol + 24,
        "the function table begins at slot 3");
  CHECK(Client->Funcs->AllocSharedContext == Driver->Protocol->Funcs.AllocSharedContext,
        "function table and protocol record share their slots");
}

/* Gives the registered DriverInfo a create function to point at. It always fails and leaves
   HandleOut unwritten. */
static ZelSysResult ZELSYS_API NoCreate(const char *Name, uint32_t DeviceId,
                                        DeviceHandle **HandleOut) {
  (void)Name;
  (void)DeviceId;
  (void)HandleOut;
  return RES_FAIL;
}

static void CheckRegistration(QemuClient *Client) {
  const ZelSysProtocol *Protocol = Client->Driver.Protocol;
  /* These records are static because ZelSys keeps pointers to them while the module is registered. */
  static const uint32_t Ids[] = {0x7E57};
  static const DriverInfo Driver = {NoCreate, 1, 0, Ids};
  static const DriverInfo *const Drivers[] = {&Driver};
  static const DriverInfoList DriverList = {1, 0, Drivers};
  static const StringDeviceEntry Entries[] = {{"/qemu/client", 0, 0, NULL, 0, 0}};
  static const StringDeviceList DeviceList = {0, 0, 1, 0, Entries};

  ZelSysFuncTable *Table = NULL;
  CHECK_EQ(Protocol->RegisterModule(&DriverList, &DeviceList, &Table), RES_OK,
           "a module registers its driver lists");
  CHECK(Table == Client->Funcs, "registration hands out the function table");
  Say("module registered: function table at %p", (void *)Table);
  CHECK_EQ(Protocol->DeregisterModule(&DriverList, &DeviceList), RES_OK, "the module deregisters");

  SayDeliberate("deregistering the module's two lists a second time");
  /* Marked after the first deregistration, so only messages from the second one are counted: one
     for each of the two lists, hence 2. */
  const size_t Mark = DriverConsoleMark();
  CHECK_EQ(Protocol->DeregisterModule(&DriverList, &DeviceList), RES_FAIL,
           "a second deregistration fails");
  CHECK_EQ(DriverConsoleCount(Mark, "Cannot find the specified module driver list 0x"), 2,
           "both lists are reported missing on the driver console");
}

static void CheckLog(QemuClient *Client) {
  size_t Mark = DriverConsoleMark();
  Client->Funcs->Log(0x42, ZELSYS_LOG_WARNING, "hello from the QEMU client");
  CHECK_EQ(DriverConsoleCount(Mark, "ZELLOG Device [0x42]: hello from the QEMU client\r\n"), 1,
           "a warning log line reaches the console");
  if (!Client->Demo) {
    /* The log prints its text as is: a placeholder is not a format. */
    Mark = DriverConsoleMark();
    /* The spare argument 99 would show up as "placeholder 99 kept" if the text were used as a
       format, and the count below would be 0. */
    Client->Funcs->Log(0x42, ZELSYS_LOG_WARNING, "placeholder %d kept", 99);
    CHECK_EQ(DriverConsoleCount(Mark, "ZELLOG Device [0x42]: placeholder %d kept\r\n"), 1,
             "the log line's text is printed as is, placeholders untouched");
  }
  Mark = DriverConsoleMark();
  Client->Funcs->Log(0x42, ZELSYS_LOG_INFO, "not shown");
  /* An unmoved mark shows that nothing at all was printed, not merely that this text is absent. */
  CHECK_EQ(DriverConsoleMark(), Mark, "an information log line is filtered out");
  CHECK(LibraryLookups() >= 1, "the driver found its serial port through the loader block");
}

void RunStartupChecks(QemuClient *Client) {
  CHECK_EQ(Client->Driver.Status, EFI_SUCCESS, "start-up status is 0");
  CheckServiceTable(Client);
  CheckRegistration(Client);
  CheckLog(Client);
}
