// The sample driver's own C sources on the host (the driver kit's host
// library): loaded after or before ZelSys, its devices attached through the
// protocol, and the failure paths a driver must survive.
#include <cstring>
#include <string>

#include "sample_driver.h"
#include "zelsys/uefi_boot.h"
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

const EFI_GUID kZelSysGuid = ZELSYS_PROTOCOL_GUID_INIT;

const char kRegistered[] =
    "ZELLOG Device [0x0]: sample: module registered, i2c0 by ID and the PMIC 0 vadc by name\r\n";
const char kI2cUp[] = "ZELLOG Device [0x2000021]: sample: i2c bus 0 up, IRQ 127, 19200 kHz\r\n";
const char kI2cDown[] = "ZELLOG Device [0x2000021]: sample: device down\r\n";
const char kNoRoom[] = "ZELLOG Device [0x2000021]: sample: no room for another client\r\n";
const char kIncomplete[] =
    "ZELLOG Device [0x2000021]: sample: configuration incomplete, device not started\r\n";
const char kVadcUp[] =
    "ZELLOG Device [0x0]: sample: vadc 0x3100 up, 7 channels, 1875 mV full scale\r\n";

class SampleDriverTest : public ZelSysHostTest {
 protected:
  // A fresh instance of the sample, as firmware loads an image.
  static uint64_t LoadSample(void **Image = nullptr) {
    return zelsys_host_load_driver(ZELSYS_HOST_DRIVER_MODULE, ZELSYS_HOST_DRIVER_ENTRY, Image);
  }

  static SampleInfo Info(DeviceHandle *Handle) {
    SampleInfo Record;
    std::memset(&Record, 0xEE, sizeof Record);
    EXPECT_EQ(Handle->Ops->Info(Handle, &Record, sizeof Record), RES_OK);
    return Record;
  }

  static DeviceHandle *AttachI2c() {
    DeviceHandle *Handle = nullptr;
    EXPECT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_I2C0, &Handle), RES_OK) << zelsys_host_console();
    return Handle;
  }

  // The attach results of both devices, with nothing left attached.
  static std::pair<ZelSysResult, ZelSysResult> TryBothDevices() {
    DeviceHandle *ById = nullptr;
    DeviceHandle *ByName = nullptr;
    const ZelSysResult IdResult = Funcs().AttachDevice(ZELSYS_DEVICE_I2C0, &ById);
    const ZelSysResult NameResult =
        Funcs().AttachNamedDevice(ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, &ByName);
    if (IdResult == RES_OK) {
      Funcs().DetachDevice(ById);
    }
    if (NameResult == RES_OK) {
      Funcs().DetachDevice(ByName);
    }
    return {IdResult, NameResult};
  }

  static SampleShared *Shared() {
    void *Context = nullptr;
    EXPECT_EQ(Funcs().FindSharedContext(SAMPLE_CONTEXT_NAME, &Context), RES_OK);
    return static_cast<SampleShared *>(Context);
  }
};

// ------------------------------------------------------------------
// Loading, after and before ZelSys
// ------------------------------------------------------------------

TEST_F(SampleDriverTest, LoadedAfterZelSysRegistersAndDrivesBothDevices) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  void *Image = nullptr;
  ASSERT_EQ(LoadSample(&Image), EFI_SUCCESS) << zelsys_host_console();
  EXPECT_EQ(ConsoleCount(kRegistered), 1);

  DeviceHandle *I2c = nullptr;
  ASSERT_EQ(Funcs().AttachDeviceVersioned(0, ZELSYS_DEVICE_I2C0, SAMPLE_VERSION, &I2c), RES_OK);
  EXPECT_TRUE(zelsys_host_in_image(Image, I2c));
  const SampleInfo I2cInfo = Info(I2c);
  EXPECT_EQ(I2cInfo.DeviceId, ZELSYS_DEVICE_I2C0);
  EXPECT_EQ(I2cInfo.RefCount, 1u);
  EXPECT_EQ(I2cInfo.Inits, 1u);
  EXPECT_EQ(I2cInfo.Device.I2c.IrqId, 127u);
  EXPECT_EQ(I2cInfo.Device.I2c.Environment, 0x103u);
  EXPECT_EQ(ConsoleCount(kI2cUp), 1);
  EXPECT_EQ(Funcs().DetachDevice(I2c), RES_OK);
  EXPECT_EQ(ConsoleCount(kI2cDown), 1);

  DeviceHandle *Vadc = nullptr;
  ASSERT_EQ(Funcs().AttachNamedDeviceVersioned(0, ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC,
                                               SAMPLE_VERSION, &Vadc),
            RES_OK);
  EXPECT_EQ(Info(Vadc).Device.Vadc.Channels, 7u);
  EXPECT_EQ(ConsoleCount(kVadcUp), 1);
  EXPECT_EQ(Funcs().DetachDevice(Vadc), RES_OK);
}

TEST_F(SampleDriverTest, LoadedBeforeZelSysRegistersWhenZelSysStarts) {
  ASSERT_EQ(LoadSample(), EFI_SUCCESS);
  EXPECT_EQ(ConsoleCount(kRegistered), 0);
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  EXPECT_EQ(ConsoleCount(kRegistered), 1) << zelsys_host_console();
  EXPECT_EQ(TryBothDevices(), std::make_pair(RES_OK, RES_OK));

  // Bound: a later instance of the protocol does not register it again.
  ZelSysProtocol Another = *zelsys_host_protocol();
  zelsys_host_install_protocol(&kZelSysGuid, &Another);
  EXPECT_EQ(ConsoleCount(kRegistered), 1);
}

// ------------------------------------------------------------------
// The protocol-install notification
// ------------------------------------------------------------------

ZelSysResult ZELSYS_API RefuseRegistration(const DriverInfoList *, const StringDeviceList *,
                                           ZelSysFuncTable **TableOut) {
  *TableOut = nullptr;
  return RES_FAIL;
}
ZelSysResult ZELSYS_API RefuseDeregistration(const DriverInfoList *, const StringDeviceList *) {
  return RES_FAIL;
}

// An instance the sample cannot use: too old, or it refuses the module.
struct UnusableCase {
  const char *Name;
  uint64_t Revision;
};
const UnusableCase kUnusable[] = {{"too old", 0x10001u},
                                  {"refuses the module", ZELSYS_PROTOCOL_REVISION}};

ZelSysProtocol UnusableInstance(const UnusableCase &Case) {
  ZelSysProtocol Protocol{};
  Protocol.Revision = Case.Revision;
  Protocol.RegisterModule = RefuseRegistration;
  Protocol.DeregisterModule = RefuseDeregistration;
  return Protocol;
}

TEST_F(SampleDriverTest, NotificationKeepsWaitingPastAnInstanceItCannotUse) {
  for (const UnusableCase &Case : kUnusable) {
    SCOPED_TRACE(Case.Name);
    zelsys_host_reset();
    ASSERT_EQ(LoadSample(), EFI_SUCCESS);
    ZelSysProtocol Unusable = UnusableInstance(Case);
    zelsys_host_install_protocol(&kZelSysGuid, &Unusable);
    EXPECT_EQ(ConsoleCount(kRegistered), 0);
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    EXPECT_EQ(ConsoleCount(kRegistered), 1) << zelsys_host_console();
    EXPECT_EQ(TryBothDevices(), std::make_pair(RES_OK, RES_OK));
  }
}

TEST_F(SampleDriverTest, NotificationTakesEveryInstanceInstalledTogether) {
  for (const UnusableCase &Case : kUnusable) {
    SCOPED_TRACE(Case.Name);
    zelsys_host_reset();
    ASSERT_EQ(LoadSample(), EFI_SUCCESS);
    // Both arrive before the notification runs, the unusable one first.
    zelsys_host_hold_notifications(1);
    ZelSysProtocol Unusable = UnusableInstance(Case);
    zelsys_host_install_protocol(&kZelSysGuid, &Unusable);
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    zelsys_host_hold_notifications(0);
    EXPECT_EQ(ConsoleCount(kRegistered), 1) << zelsys_host_console();
    EXPECT_EQ(TryBothDevices(), std::make_pair(RES_OK, RES_OK));
  }
}

// ------------------------------------------------------------------
// A registration that fails half-way
// ------------------------------------------------------------------

// Either registry full, found when the sample loads after ZelSys or when
// its notification runs: the sample fails, nothing of it stays registered,
// and once the registries have room again, attaching its devices fails
// cleanly instead of reaching a driver without a function table.
TEST_F(SampleDriverTest, FailedRegistrationLeavesNothingRegistered) {
  const struct {
    const char *Name;
    unsigned Full;
    bool BeforeZelSys;
  } Cases[] = {
      {"by-name registry full, loaded after", ZELSYS_HOST_NAME_REGISTRY, false},
      {"by-ID registry full, loaded after", ZELSYS_HOST_ID_REGISTRY, false},
      {"by-name registry full, notification", ZELSYS_HOST_NAME_REGISTRY, true},
      {"by-ID registry full, notification", ZELSYS_HOST_ID_REGISTRY, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    zelsys_host_reset();
    if (Case.BeforeZelSys) {
      ASSERT_EQ(LoadSample(), EFI_SUCCESS);
      zelsys_host_hold_notifications(1);
      ASSERT_NO_FATAL_FAILURE(StartZelSys());
      ASSERT_GT(zelsys_host_fill_registries(Case.Full, 0), 0);
      zelsys_host_hold_notifications(0);
    } else {
      ASSERT_NO_FATAL_FAILURE(StartZelSys());
      ASSERT_GT(zelsys_host_fill_registries(Case.Full, 0), 0);
      EXPECT_TRUE(EFI_ERROR(LoadSample()));
    }
    EXPECT_EQ(ConsoleCount(kRegistered), 0);
    EXPECT_EQ(ConsoleCount("Insufficient space for a new module driver list"), 1)
        << zelsys_host_console();
    zelsys_host_release_registries();
    EXPECT_EQ(TryBothDevices(), std::make_pair(RES_NO_DRIVER, RES_NO_DRIVER));
  }
}

TEST_F(SampleDriverTest, NotificationBindsALaterInstanceAfterAFailedRegistration) {
  ASSERT_EQ(LoadSample(), EFI_SUCCESS);
  zelsys_host_hold_notifications(1);
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  ASSERT_GT(zelsys_host_fill_registries(ZELSYS_HOST_NAME_REGISTRY, 0), 0);
  zelsys_host_hold_notifications(0);
  zelsys_host_release_registries();
  // The same ZelSys, installed once more, with room now.
  ZelSysProtocol Again = *zelsys_host_protocol();
  zelsys_host_install_protocol(&kZelSysGuid, &Again);
  EXPECT_EQ(ConsoleCount(kRegistered), 1) << zelsys_host_console();
  EXPECT_EQ(TryBothDevices(), std::make_pair(RES_OK, RES_OK));
}

// ------------------------------------------------------------------
// Shared status and the doorbell
// ------------------------------------------------------------------

TEST_F(SampleDriverTest, DoorbellIsPublishedUntilBootServicesEnd) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  void *First = nullptr;
  void *Second = nullptr;
  ASSERT_EQ(LoadSample(&First), EFI_SUCCESS);
  ASSERT_EQ(LoadSample(&Second), EFI_SUCCESS);
  SampleShared *Status = Shared();
  ASSERT_NE(Status, nullptr);
  EXPECT_EQ(Status->Magic, SAMPLE_CONTEXT_MAGIC);
  EXPECT_EQ(Status->Binds, 2u);
  // The latest instance's doorbell, rung through ZelSys.
  EXPECT_TRUE(zelsys_host_in_image(Second, reinterpret_cast<void *>(Status->Doorbell)));
  EXPECT_EQ(Funcs().ControlEvent(Status->Doorbell, EVENT_CTRL_TRIGGER, 0x5A02, 0, 0), RES_OK);
  EXPECT_EQ(Status->Rings, 1u);
  EXPECT_EQ(Status->LastRing, 0x5A02u);
  EXPECT_EQ(ConsoleCount("ZELLOG Device [0x0]: sample: doorbell rung with 0x5A02\r\n"), 1);

  // The event lives in a driver image that does not outlast boot services:
  // later boot stages find no doorbell, only the values.
  zelsys_host_exit_boot_services();
  EXPECT_EQ(Status->Doorbell, 0u);
  EXPECT_EQ(Status->Binds, 2u);
  EXPECT_EQ(Status->Rings, 1u);
}

TEST_F(SampleDriverTest, LockedSharedAreaLeavesTheDevicesWorking) {
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  zelsys_host_hold_shared_lock(1);
  ASSERT_EQ(LoadSample(), EFI_SUCCESS);
  EXPECT_EQ(
      ConsoleCount(
          "ZELLOG Device [0x0]: sample: shared context unavailable, status not published\r\n"),
      1);
  EXPECT_EQ(ConsoleCount(kRegistered), 1);
  EXPECT_EQ(TryBothDevices(), std::make_pair(RES_OK, RES_OK));
  zelsys_host_exit_boot_services();  // nothing published, nothing to withdraw
  zelsys_host_hold_shared_lock(0);
}

// ------------------------------------------------------------------
// Client bookkeeping
// ------------------------------------------------------------------

class SampleClientsTest : public SampleDriverTest {
 protected:
  void SetUp() override {
    SampleDriverTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartZelSys());
    ASSERT_EQ(LoadSample(), EFI_SUCCESS);
    zelsys_host_clear_console();
  }
};

TEST_F(SampleClientsTest, StaleOrForeignHandleChangesNothing) {
  DeviceHandle *Detached = AttachI2c();
  DeviceHandle *Remaining = AttachI2c();
  ASSERT_NE(Remaining, nullptr);
  ASSERT_EQ(Funcs().DetachDevice(Detached), RES_OK);
  // A copy of a live handle record at an address the driver never gave out.
  DeviceHandle Foreign = *Remaining;

  for (DeviceHandle *Bad : {Detached, Detached, &Foreign}) {
    (void)Funcs().DetachDevice(Bad);  // the framework reports only RES_OK
    EXPECT_EQ(Info(Remaining).RefCount, 1u);
    EXPECT_EQ(ConsoleCount(kI2cDown), 0) << "DeInit ran for a handle that is not attached";
  }
  ASSERT_EQ(Funcs().DetachDevice(Remaining), RES_OK);
  EXPECT_EQ(ConsoleCount(kI2cDown), 1);
}

TEST_F(SampleClientsTest, FifthClientIsRefusedAndCountsNothing) {
  DeviceHandle *Clients[4] = {};
  for (DeviceHandle *&Client : Clients) {
    Client = AttachI2c();
    ASSERT_NE(Client, nullptr);
  }
  DeviceHandle *Fifth = nullptr;
  EXPECT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_I2C0, &Fifth), RES_FAIL);
  EXPECT_EQ(Fifth, nullptr);
  EXPECT_EQ(ConsoleCount(kNoRoom), 1);
  const SampleInfo After = Info(Clients[0]);
  EXPECT_EQ(After.RefCount, 4u);
  EXPECT_EQ(After.Inits, 1u);
  for (DeviceHandle *Client : Clients) {
    EXPECT_EQ(Funcs().DetachDevice(Client), RES_OK);
  }
  EXPECT_EQ(ConsoleCount(kI2cDown), 1);
}

// The property read Init fails on.
ZelSysGetPropertyValueFn gRealGetPropertyValue;
ZelSysResult ZELSYS_API FailIrqRead(const PropertyHandle *Props, const char *Name, uint32_t Id,
                                    PropertyValue *Value) {
  if (Name != nullptr && std::strcmp(Name, "CHIP_IRQ_ID") == 0) {
    return RES_NOT_FOUND;
  }
  return gRealGetPropertyValue(Props, Name, Id, Value);
}

TEST_F(SampleDriverTest, FailedInitUndoesTheAttachment) {
  // A sample bound to a table whose property read fails.
  ASSERT_NO_FATAL_FAILURE(StartZelSys());
  ZelSysFuncTable *Table = zelsys_host_intercept();
  gRealGetPropertyValue = Table->GetPropertyValue;
  Table->GetPropertyValue = FailIrqRead;
  ASSERT_EQ(LoadSample(), EFI_SUCCESS);

  DeviceHandle *Handle = nullptr;
  EXPECT_EQ(Funcs().AttachDevice(ZELSYS_DEVICE_I2C0, &Handle), RES_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(ConsoleCount(kIncomplete), 1);
  EXPECT_EQ(ConsoleCount(kI2cDown), 0) << "DeInit stops only what Init started";

  // Nothing was left counted or held: with the property back, every client
  // slot is free and the first client's Init runs.
  Table->GetPropertyValue = gRealGetPropertyValue;
  DeviceHandle *Clients[4] = {};
  for (DeviceHandle *&Client : Clients) {
    Client = AttachI2c();
    ASSERT_NE(Client, nullptr);
  }
  const SampleInfo After = Info(Clients[0]);
  EXPECT_EQ(After.RefCount, 4u);
  EXPECT_EQ(After.Inits, 1u);
  for (DeviceHandle *Client : Clients) {
    Funcs().DetachDevice(Client);
  }
}

// DeInit runs once, for whichever client detaches last, before its Detach;
// afterwards the device starts afresh for its next first client.
TEST_F(SampleClientsTest, DeInitRunsForTheLastClientWhateverTheOrder) {
  for (const bool FirstLeavesLast : {true, false}) {
    SCOPED_TRACE(FirstLeavesLast ? "first client leaves last" : "first client leaves first");
    DeviceHandle *First = AttachI2c();
    DeviceHandle *Second = AttachI2c();
    DeviceHandle *Third = AttachI2c();
    ASSERT_NE(Third, nullptr);
    DeviceHandle *Order[] = {Second, FirstLeavesLast ? Third : First,
                             FirstLeavesLast ? First : Third};
    zelsys_host_clear_console();
    for (DeviceHandle *Client : Order) {
      EXPECT_EQ(ConsoleCount(kI2cDown), 0);
      EXPECT_EQ(Funcs().DetachDevice(Client), RES_OK);
    }
    EXPECT_EQ(ConsoleCount(kI2cDown), 1);

    zelsys_host_clear_console();
    DeviceHandle *Next = AttachI2c();
    ASSERT_NE(Next, nullptr);
    const SampleInfo Again = Info(Next);
    EXPECT_EQ(Again.RefCount, 1u);
    EXPECT_EQ(ConsoleCount(kI2cUp), 1);
    EXPECT_EQ(Funcs().DetachDevice(Next), RES_OK);
  }
}

}  // namespace
