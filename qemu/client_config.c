/*
 * Property lookups through the first instance: handles by device ID and by
 * name, values of each reported kind, the fallback to the system list and
 * the failures, all read from the database inside the loaded image. Every
 * pointer a lookup hands out, and every pointer inside the register base
 * map, must lie in that image: the firmware relocated it when loading.
 * The devices and record types come from the generated target_config.h;
 * the values below are restated on purpose from target.yaml, as an
 * independent check of the compiled database; they are checked only on an
 * image built from it (ZELSYS_DEFAULT_BOARD). The checks of the first group
 * hold for any board's database.
 */
#include "client.h"
#include "target_config.h"

#define PROP_LIST_END_WORD 0xFF00FF00u

static int RecordInside(const DriverInstance *Driver, const void *Start, size_t Size) {
  return InsideImage(Driver, Start) && InsideImage(Driver, (const uint8_t *)Start + Size - 1);
}

/* ------------------------------------------------------------------ */

/* The database inside the image is the one the build compiled from the
 * board's description: the run script puts its bytes on the boot volume
 * as DATABASE.BIN. The system list's handle points at its start. */
static void CheckDatabaseBytes(QemuClient *Client, const uint8_t *Blob) {
  static const CHAR16 *const Path = (const CHAR16 *)u"\\EFI\\BOOT\\DATABASE.BIN";
  void *File = NULL;
  uint64_t Size = 0;
  if (!CHECK_EQ(ReadBootFile(Client, Path, &File, &Size), EFI_SUCCESS,
                "the board's compiled database is read from the boot volume")) {
    return;
  }
  const uint8_t *Bytes = (const uint8_t *)File;
  int Same = Size >= 4 && RecordInside(&Client->Driver, Blob, (size_t)Size);
  for (uint64_t Index = 0; Same && Index < Size; ++Index) {
    Same = Blob[Index] == Bytes[Index];
  }
  CHECK(Same, "the image holds that database byte for byte");
  Say("database in the image at %p: %s the build's %llu bytes", (const void *)Blob,
      Same ? "the same as" : "differs from", Size);
  Client->BootServices->FreePool(File);
}

/* What holds whatever the description: every one has the system list
 * (device 0), and no device or property name holds a space. */
static void CheckAnyBoard(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  PropertyHandle System = {0};
  /* Device 0 names the system list on every board. */
  if (!CHECK_EQ(Funcs->GetPropertyHandle(0, &System), RES_OK,
                "any board: a handle on the system list") ||
      !CHECK(InsideImage(&Client->Driver, System.Blob), "its blob lies inside the driver image")) {
    return;
  }
  CheckDatabaseBytes(Client, System.Blob);
  PropertyValue Value = {0};
  CHECK_EQ(Funcs->GetPropertyValue(&System, "no such key", 0, &Value), RES_NOT_FOUND,
           "a property name with a space gives -41");
  CHECK(Value.Type == PROP_LIST_END_WORD && Value.Length == 0 && Value.Value.Raw == 0,
        "the value record then holds the list-end word, length 0 and value 0");
  CHECK_EQ(Funcs->GetPropertyValue(&System, NULL, 0x80000001u, &Value), RES_NOT_FOUND,
           "a numeric ID with bit 31 set gives -41");

  PropertyHandle Handle = {System.Blob, 4};
  CHECK_EQ(Funcs->GetPropertyHandleByName("/no such device", &Handle), RES_NOT_FOUND,
           "a device name with a space gives -41");
  CHECK(Handle.Blob == NULL && Handle.ListOffset == 0, "and clears the handle");
  Value.Type = 0x5A5A5A5Au;
  Value.Length = 0x5A5A5A5Au;
  Value.Value.Raw = 0x5A5A5A5A5A5A5A5Aull;
  CHECK_EQ(Funcs->GetPropertyValue(&Handle, "no such key", 0, &Value), RES_BAD_PROP_HANDLE,
           "a lookup through the cleared handle gives -21");
  CHECK(Value.Type == 0x5A5A5A5Au && Value.Length == 0x5A5A5A5Au &&
            Value.Value.Raw == 0x5A5A5A5A5A5A5A5Aull,
        "and leaves the value record untouched");
  if (!ZELSYS_DEFAULT_BOARD) {
    Say("the database is another board's than boards/target.yaml: its content is not checked");
  }
}

#if ZELSYS_DEFAULT_BOARD
/* The checks of boards/target.yaml's content: its devices and records
 * exist only in its generated header. */
/* The ID after an I2C controller's: no device has it. */
#define UNKNOWN_ID (ZELSYS_DEVICE_I2C4 + 1u)
#define I2C_BUSES 12
#define I2C_GROUP 6

static const uint32_t kI2cIds[I2C_BUSES] = {
    ZELSYS_DEVICE_I2C0, ZELSYS_DEVICE_I2C1, ZELSYS_DEVICE_I2C2,  ZELSYS_DEVICE_I2C3,
    ZELSYS_DEVICE_I2C4, ZELSYS_DEVICE_I2C5, ZELSYS_DEVICE_I2C6,  ZELSYS_DEVICE_I2C7,
    ZELSYS_DEVICE_I2C8, ZELSYS_DEVICE_I2C9, ZELSYS_DEVICE_I2C10, ZELSYS_DEVICE_I2C11};

/* Upper bounds for walks over data that ends with a zero record, so that a
 * damaged image shows as a failed check instead of a runaway loop. */
#define MAX_REGIONS 1024
#define MAX_MODULES 4096

static size_t Format(char *Buffer, size_t Size, const char *Text, ...) {
  va_list Args;
  va_start(Args, Text);
  const size_t Used = FormatText(Buffer, Size, Text, Args);
  va_end(Args);
  return Used;
}

/* Looks Name (or, with a null Name, the numeric ID) up through the handle
 * of the device DeviceId. */
static ZelSysResult LookupById(const ZelSysFuncTable *Funcs, uint32_t DeviceId, const char *Name,
                               uint32_t Id, PropertyValue *Value) {
  PropertyHandle Handle;
  const ZelSysResult Result = Funcs->GetPropertyHandle(DeviceId, &Handle);
  return Result != RES_OK ? Result : Funcs->GetPropertyValue(&Handle, Name, Id, Value);
}

/* The same through the handle of the name-addressed device Device. */
static ZelSysResult LookupByName(const ZelSysFuncTable *Funcs, const char *Device, const char *Name,
                                 uint32_t Id, PropertyValue *Value) {
  PropertyHandle Handle;
  const ZelSysResult Result = Funcs->GetPropertyHandleByName(Device, &Handle);
  return Result != RES_OK ? Result : Funcs->GetPropertyValue(&Handle, Name, Id, Value);
}

/* 1 when the Size bytes at Start lie inside the driver image. */
static int IsUInt32(const PropertyValue *Value, uint32_t Expected) {
  return Value->Type == VALUE_UINT32 && Value->Length == 4 && Value->Value.Raw == Expected;
}

static int IsString(const QemuClient *Client, const PropertyValue *Value, const char *Expected) {
  return Value->Type == VALUE_STRING_PTR && InsideImage(&Client->Driver, Value->Value.String) &&
         TextEqual(Value->Value.String, Expected) && Value->Length == TextLength(Expected);
}

static int IsStructure(const QemuClient *Client, const PropertyValue *Value) {
  return Value->Type == VALUE_WORDS_PTR && Value->Length == 8 &&
         InsideImage(&Client->Driver, Value->Value.Struct);
}

/* ------------------------------------------------------------------ */
/* Any board                                                           */
/* ------------------------------------------------------------------ */
/* Handles                                                             */
/* ------------------------------------------------------------------ */

static void CheckHandles(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  PropertyHandle System;
  PropertyHandle Named;
  CHECK_EQ(Funcs->GetPropertyHandle(ZELSYS_DEVICE_SYSTEM, &System), RES_OK,
           "a handle on the system list");
  CHECK(InsideImage(&Client->Driver, System.Blob), "its blob lies inside the driver image");
  CHECK_EQ(Funcs->GetPropertyHandleByName(ZELSYS_DEVICE_PMIC_TARGET, &Named), RES_OK,
           "a handle by name on \"/pmic/target\"");
  CHECK(Named.Blob == System.Blob && Named.ListOffset != System.ListOffset,
        "same blob, another list");

  PropertyHandle Handle = {System.Blob, 4};
  const ZelSysResult UnknownId = Funcs->GetPropertyHandle(UNKNOWN_ID, &Handle);
  CHECK_EQ(UnknownId, RES_FAIL, "an unknown device ID gives -1");
  CHECK(Handle.Blob == NULL && Handle.ListOffset == 0, "and clears the handle");

  /* The handle just cleared: the value record stays as it was. */
  PropertyValue Value = {0};
  Value.Type = 0x5A5A5A5Au;
  Value.Length = 0x5A5A5A5Au;
  Value.Value.Raw = 0x5A5A5A5A5A5A5A5Aull;
  const ZelSysResult Cleared = Funcs->GetPropertyValue(&Handle, "ZelEnv", 0, &Value);
  CHECK_EQ(Cleared, RES_BAD_PROP_HANDLE, "a lookup through the cleared handle gives -21");
  CHECK(Value.Type == 0x5A5A5A5Au && Value.Length == 0x5A5A5A5Au &&
            Value.Value.Raw == 0x5A5A5A5A5A5A5A5Aull,
        "and leaves the value record untouched");

  /* Names match exactly and case-sensitively; a null name is no name. */
  static const char *const kUnknownNames[] = {"/core/hwengines/adc/", "/CORE/HWENGINES/ADC",
                                              "/core/hwengines", "/pmic", NULL};
  int NamesOk = 1;
  ZelSysResult UnknownName = RES_OK;
  for (size_t Index = 0; Index < sizeof kUnknownNames / sizeof kUnknownNames[0]; ++Index) {
    Handle.Blob = System.Blob;
    Handle.ListOffset = 4;
    const ZelSysResult Result = Funcs->GetPropertyHandleByName(kUnknownNames[Index], &Handle);
    NamesOk &= Result == RES_NOT_FOUND && Handle.Blob == NULL && Handle.ListOffset == 0;
    if (Index == 0) {
      UnknownName = Result;
    }
  }
  CHECK(NamesOk, "unknown, near-miss and null device names give -41 and clear the handle");
  Say("unknown device 0x%x: %d; unknown name \"%s\": %d; value through the cleared handle: %d",
      UNKNOWN_ID, UnknownId, kUnknownNames[0], UnknownName, Cleared);
}

/* ------------------------------------------------------------------ */
/* The I2C controllers: strings and 32-bit values                      */
/* ------------------------------------------------------------------ */

static void CheckI2cControllers(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  char Lines[2][256];
  size_t Used[2];
  for (int Group = 0; Group < 2; ++Group) {
    Used[Group] = Format(Lines[Group], sizeof Lines[Group], "I2C buses %d-%d:", Group * I2C_GROUP,
                         Group * I2C_GROUP + I2C_GROUP - 1);
  }

  for (int Bus = 0; Bus < I2C_BUSES; ++Bus) {
    const int Group = Bus / I2C_GROUP;
    char Expected[16];
    char What[96];
    PropertyValue Name = {0};
    PropertyValue Offset = {0};
    Format(Expected, sizeof Expected, "/dev/i2c%d", Bus + 1);

    Format(What, sizeof What, "bus %d (0x%x): SW_DEVICE_NAME \"%s\", its length without the NUL",
           Bus, kI2cIds[Bus], Expected);
    const int NameOk =
        CHECK(LookupById(Funcs, kI2cIds[Bus], "SW_DEVICE_NAME", 0, &Name) == RES_OK &&
                  IsString(Client, &Name, Expected),
              What);

    const uint32_t Block =
        (uint32_t)(Group == 0 ? 0x175000 + 0x1000 * Bus : 0x1B5000 + 0x1000 * (Bus - I2C_GROUP));
    Format(What, sizeof What, "bus %d: CHIP_BLOCK_OFFSET, a 32-bit value", Bus);
    const int OffsetOk =
        CHECK(LookupById(Funcs, kI2cIds[Bus], "CHIP_BLOCK_OFFSET", 0, &Offset) == RES_OK &&
                  IsUInt32(&Offset, Block),
              What);

    Used[Group] += Format(Lines[Group] + Used[Group], sizeof Lines[Group] - Used[Group], " %s@0x%x",
                          NameOk ? Name.Value.String : "?", OffsetOk ? Offset.Value.UInt32 : 0u);
  }
  Say("SW_DEVICE_NAME@CHIP_BLOCK_OFFSET (in PERIPH_SS) of every I2C controller:");
  Say("  %s", Lines[0]);
  Say("  %s", Lines[1]);

  /* A key absent from the device's list and from the system list. */
  PropertyValue Value = {0};
  const ZelSysResult Absent = LookupById(Funcs, kI2cIds[0], "CHIP_NO_SUCH_KEY", 0, &Value);
  CHECK_EQ(Absent, RES_NOT_FOUND, "an absent key gives -41");
  CHECK(Value.Type == PROP_LIST_END_WORD && Value.Length == 0 && Value.Value.Raw == 0,
        "the value record then holds the list-end word, length 0 and value 0");

  /* The core clock's name is a key of the clock list; the bus clock's not. */
  PropertyValue CoreName = {0};
  PropertyValue BusName = {0};
  PropertyValue First = {0};
  PropertyValue Second = {0};
  if (CHECK(LookupById(Funcs, kI2cIds[0], "CHIP_APP_CLK_NAME", 0, &CoreName) == RES_OK &&
                CoreName.Type == VALUE_STRING_PTR &&
                LookupById(Funcs, kI2cIds[I2C_GROUP], "CHIP_APP_CLK_NAME", 0, &Second) == RES_OK &&
                Second.Type == VALUE_STRING_PTR &&
                LookupById(Funcs, kI2cIds[0], "CHIP_HCLK_NAME", 0, &BusName) == RES_OK &&
                BusName.Type == VALUE_STRING_PTR,
            "the clock names of buses 0 and 6")) {
    const char *SecondName = Second.Value.String;
    CHECK(
        LookupById(Funcs, ZELSYS_DEVICE_CLOCK_CONFIG, CoreName.Value.String, 0, &First) == RES_OK &&
            IsStructure(Client, &First) &&
            LookupById(Funcs, ZELSYS_DEVICE_CLOCK_CONFIG, SecondName, 0, &Second) == RES_OK &&
            IsStructure(Client, &Second) && First.Value.Struct == Second.Value.Struct,
        "both core clock names are keys of the clock list with one shared descriptor");
    const ZelSysResult BusResult =
        LookupById(Funcs, ZELSYS_DEVICE_CLOCK_CONFIG, BusName.Value.String, 0, &Value);
    CHECK_EQ(BusResult, RES_NOT_FOUND, "the bus clock name is no key of the clock list: -41");
    Say("clock list: \"%s\" -> descriptor %p; \"%s\" -> %d; absent key \"CHIP_NO_SUCH_KEY\" -> %d",
        CoreName.Value.String, First.Value.Struct, BusName.Value.String, BusResult, Absent);
  }
}

/* ------------------------------------------------------------------ */
/* The system list and the fallback to it                              */
/* ------------------------------------------------------------------ */

static void CheckSystemList(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  PropertyValue Value = {0};
  PropertyValue Chip = {0};

  CHECK(LookupById(Funcs, ZELSYS_DEVICE_SYSTEM, "ZelEnv", 0, &Value) == RES_OK &&
            IsUInt32(&Value, 0x103),
        "ZelEnv of the system list is 0x103");
  CHECK(
      LookupById(Funcs, kI2cIds[0], "NumSysWorkLoops", 0, &Value) == RES_OK && IsUInt32(&Value, 0),
      "NumSysWorkLoops through an I2C controller comes from the system list: 0");

  PropertyValue Words = {0};
  CHECK(LookupById(Funcs, ZELSYS_DEVICE_SYSTEM, "TargetCfg", 0, &Words) == RES_OK &&
            Words.Type == VALUE_WORDS_PTR && Words.Length == 2 &&
            InsideImage(&Client->Driver, Words.Value.Words),
        "TargetCfg is a word array of 2 elements inside the image");
  const int ChipOk =
      CHECK(LookupById(Funcs, ZELSYS_DEVICE_CHIP_INFO, "ChipIdOverride", 0, &Chip) == RES_OK &&
                Chip.Type == VALUE_UINT32,
            "ChipIdOverride of the chip information");
  if (Words.Type == VALUE_WORDS_PTR && Words.Length == 2 && ChipOk) {
    CHECK_EQ(Words.Value.Words[0], Chip.Value.UInt32, "its first word is the chip number");
    CHECK_EQ(Words.Value.Words[1], 0x2070, "its second word is 0x2070");
    Say("system list: ZelEnv 0x103, NumSysWorkLoops 0, TargetCfg {%u, 0x%x} (chip number %u)",
        Words.Value.Words[0], Words.Value.Words[1], Chip.Value.UInt32);
  }

  /* Every device, by ID or by name, reaches the system list. */
  CHECK(LookupById(Funcs, kI2cIds[I2C_BUSES - 1], "TargetCfg", 0, &Value) == RES_OK &&
            Value.Type == VALUE_WORDS_PTR && Value.Value.Words == Words.Value.Words,
        "TargetCfg through an I2C controller is the system list's array");
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_CORE_HWENGINES_TSENS, "TargetCfg", 0, &Value) == RES_OK &&
            Value.Type == VALUE_WORDS_PTR && Value.Value.Words == Words.Value.Words,
        "and through a name-addressed device");

  /* "/pmic/common" holds numeric entries only; one of them is ID 31, and 31
   * is also where "ZelEnv" starts among the names. A name lookup passes
   * over numeric entries and so reaches the system list. */
  PropertyValue Numeric = {0};
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_COMMON, "ZelEnv", 0, &Value) == RES_OK &&
            IsUInt32(&Value, 0x103),
        "ZelEnv by name through /pmic/common is the system value 0x103");
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_COMMON, NULL, 31, &Numeric) == RES_OK &&
            IsStructure(Client, &Numeric),
        "while ID 31 of /pmic/common is a structure");
  CHECK_EQ(LookupById(Funcs, ZELSYS_DEVICE_SYSTEM, NULL, 0, &Value), RES_NOT_FOUND,
           "ID 0 matches no named entry of the system list: -41");
  Say("\"ZelEnv\" through /pmic/common: 0x%x from the system list (its ID 31 is a structure at %p)",
      0x103u, Numeric.Value.Struct);
}

/* ------------------------------------------------------------------ */
/* Structures by numeric ID and by name                                */
/* ------------------------------------------------------------------ */

static void CheckStructures(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  PropertyValue Id102 = {0};
  PropertyValue Id104 = {0};
  PropertyValue Value = {0};
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_TARGET, NULL, 102, &Id102) == RES_OK &&
            IsStructure(Client, &Id102),
        "ID 102 of /pmic/target is a structure pointer (length 8) inside the image");
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_TARGET, NULL, 104, &Id104) == RES_OK &&
            IsStructure(Client, &Id104) && Id104.Value.Struct != Id102.Value.Struct,
        "ID 104 is another structure");
  CHECK_EQ(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_TARGET, NULL, 102u | 0x80000000u, &Value),
           RES_NOT_FOUND, "an ID with bit 31 set matches nothing: -41");
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_PMIC_TARGET, "ZelEnv", 102, &Value) == RES_OK &&
            IsUInt32(&Value, 0x103),
        "with a name given the ID is ignored");

  PropertyValue Pmic0 = {0};
  PropertyValue Pmic1 = {0};
  CHECK(LookupByName(Funcs, ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_0_VADC, "VADC_BSP", 0, &Pmic0) ==
                RES_OK &&
            IsStructure(Client, &Pmic0) &&
            LookupByName(Funcs, ZELSYS_DEVICE_CORE_HWENGINES_ADC_PMIC_1_VADC, "VADC_BSP", 0,
                         &Pmic1) == RES_OK &&
            IsStructure(Client, &Pmic1) && Pmic0.Value.Struct != Pmic1.Value.Struct,
        "VADC_BSP of the two voltage ADCs are two structures");
  Say("/pmic/target ID 102 -> %p, ID 104 -> %p; VADC_BSP of pmic_0 -> %p, of pmic_1 -> %p",
      Id102.Value.Struct, Id104.Value.Struct, Pmic0.Value.Struct, Pmic1.Value.Struct);
}

/* ------------------------------------------------------------------ */
/* The register base map                                               */
/* ------------------------------------------------------------------ */

static void CheckBaseMap(QemuClient *Client) {
  const ZelSysFuncTable *Funcs = Client->Funcs;
  const DriverInstance *Driver = &Client->Driver;
  PropertyValue Map = {0};
  PropertyValue PeriphName = {0};
  if (!CHECK(LookupById(Funcs, ZELSYS_DEVICE_BASE_MAP, "BaseMap", 0, &Map) == RES_OK &&
                 IsStructure(Client, &Map),
             "BaseMap is a structure pointer inside the image") ||
      !CHECK(LookupById(Funcs, kI2cIds[0], "CHIP_PERIPH_SS_BASE_NAME", 0, &PeriphName) == RES_OK &&
                 IsString(Client, &PeriphName, "PERIPH_SS"),
             "CHIP_PERIPH_SS_BASE_NAME is \"PERIPH_SS\"")) {
    return;
  }

  const BaseMapRegion *Regions = (const BaseMapRegion *)Map.Value.Struct;
  const BaseMapRegion *Periph = NULL;
  int Count = 0;
  int Modules = 0;
  int PeriphModules = 0;
  int InsideOk = 1;
  int OrderOk = 1;
  uint64_t Previous = 0;
  /* Stop at the first null name, or at anything that does not lie in the
   * image, before reading through it. */
  for (; Count < MAX_REGIONS && RecordInside(Driver, &Regions[Count], sizeof *Regions) &&
         Regions[Count].Name != NULL;
       ++Count) {
    const BaseMapRegion *Region = &Regions[Count];
    if (!InsideImage(Driver, Region->Name) || !InsideImage(Driver, Region->Modules)) {
      InsideOk = 0;
      break;
    }
    OrderOk &= Region->PhysicalBase > Previous && Region->VirtualBase == Region->PhysicalBase;
    Previous = Region->PhysicalBase;
    int Index = 0;
    for (; Index < MAX_MODULES &&
           RecordInside(Driver, &Region->Modules[Index], sizeof *Region->Modules) &&
           Region->Modules[Index].Name != NULL;
         ++Index) {
      InsideOk &= InsideImage(Driver, Region->Modules[Index].Name);
    }
    Modules += Index;
    if (TextEqual(Region->Name, PeriphName.Value.String)) {
      Periph = Region;
      PeriphModules = Index;
    }
  }
  CHECK(InsideOk, "every region and module name and module array lies inside the image");
  CHECK(OrderOk, "regions ascend by physical base, identity-mapped");
  CHECK_EQ(Count, 80, "the walk to the first null name visits 80 regions");
  CHECK_EQ(Modules, 1272, "with 1272 modules in all");
  if (!CHECK(Count == 80 && RecordInside(Driver, &Regions[80], sizeof *Regions),
             "the map holds 81 records")) {
    return;
  }
  CHECK(Regions[80].PhysicalBase == 0 && Regions[80].Size == 0 && Regions[80].VirtualBase == 0 &&
            Regions[80].Modules == NULL,
        "the map ends with an all-zero record");
  CHECK(Regions[0].PhysicalBase == 0x20000 && Regions[79].PhysicalBase == 0x10000000,
        "from 0x20000 to 0x10000000");
  CHECK(Periph != NULL && Periph->PhysicalBase == 0x7400000 && Periph->Size == 0x400000 &&
            PeriphModules == 83,
        "PERIPH_SS: 0x400000 bytes at 0x7400000 with 83 modules");
  if (Periph != NULL) {
    Say("BaseMap at %p: %d regions from 0x%llx to 0x%llx, %d modules; "
        "%s at 0x%llx, 0x%llx bytes, %d modules",
        (const void *)Regions, Count, Regions[0].PhysicalBase, Regions[Count - 1].PhysicalBase,
        Modules, Periph->Name, Periph->PhysicalBase, Periph->Size, PeriphModules);
  }
}

#endif /* ZELSYS_DEFAULT_BOARD */

void RunConfigChecks(QemuClient *Client) {
  const size_t Mark = DriverConsoleMark();
  CheckAnyBoard(Client);
#if ZELSYS_DEFAULT_BOARD
  CheckHandles(Client);
  CheckI2cControllers(Client);
  CheckSystemList(Client);
  CheckStructures(Client);
  CheckBaseMap(Client);
#endif
  CHECK_EQ(DriverConsoleMark(), Mark, "property lookups, failed ones too, print nothing");
}
