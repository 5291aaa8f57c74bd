/*
 * Device-tree facts for device drivers, read from a database that
 * `zelcfg import` wrote from a device tree: references with their provider
 * and specifier cells, names through the matching `-names` property, the
 * pins of a pin-control state, interrupts with their controller (through
 * interrupt-parent and the tree, or a nexus's interrupt-map), register
 * regions at the processor's address or on a bus of their own, bus
 * addresses for DMA, and the references a device holds. Usable from C11
 * and C++; every function is static inline and calls nothing but the
 * service table (slots 28 and 35), like zelsys/property_read.h, and reads
 * the blob that a property handle leads to only inside it.
 *
 * How import stores what these helpers read (docs/configuration.md,
 * "Importing a device tree"):
 *   - a reference property (clocks, resets, dmas, *-gpios, *-supply,
 *     pinctrl-N, interrupts-extended, ...): one reference without cells
 *     is the path of the node it names (a string), several a string list
 *     (bytes); references with cells are an array of DtRef<N> records
 *       { const char *Provider; uint32_t Count; uint32_t Room;
 *         uint32_t Cells[N]; }
 *     (Room is N, so a reader steps from one record to the next), ended by
 *     a record whose Provider is null. An empty entry (phandle 0) has the
 *     provider "" and no cells.
 *   - interrupt-map, msi-map and iommu-map: DtMap<K>N<N> records laid out
 *     as DtRef's, with Room K + N: Cells holds the K child cells (unit
 *     address and specifier), then the provider's Count.
 *   - a string list is a string (one), bytes (NUL-separated, up to 256
 *     bytes) or an array of DtString records { const char *Text; } ended
 *     by a null Text.
 *   - reg is an array of DtRegA<a>S<s> records ended by an all-zero
 *     record (one record alone, no array, only when it is all zero),
 *     fields as the parent's #address-cells and #size-cells say (2 and 1
 *     when it has none): u32 for one cell, u64 for two, u32[n] above;
 *     words when it does not divide into records. ranges and dma-ranges
 *     are cells (words), or the empty string for an identity mapping.
 *   - interrupts are cells (u32 or words), or DtGicInterrupt records
 *     {Type, Number, Flags} under a GIC with three cells (the same cells),
 *     stored as reg's records are. A reg or interrupts with an all-zero
 *     record among others stays cells.
 * A value's shape comes from how it is stored, never from its length: a
 * word array lies in the blob, records in the structure table outside it,
 * so eight words (the length a lookup gives records) stay words; and which
 * records a value holds comes from its property's name, as import chose
 * them (records of another shape are RES_BAD_PROP_TYPE). A "#N" key names
 * no property, so it reads no records.
 * Devices are found by path (slot 28): named devices are, and a device the
 * map gives an ID keeps its path as well.
 *
 * Results: RES_OK; RES_NOT_FOUND (no such property, index or name, no
 * translation for an address, no interrupt controller on the way);
 * RES_BAD_PROP_TYPE (stored otherwise than as above, e.g. a reference kept
 * as plain cells); RES_BAD_PROP_LENGTH (a path longer than
 * ZELSYS_DT_PATH_MAX, a cell count above ZELSYS_DT_CELLS_MAX, cells that
 * do not divide as the tree's counts say); results of slots 28 and 35
 * pass through. On failure the out-parameters are left as they were.
 */
#ifndef ZELSYS_DEVICETREE_H_
#define ZELSYS_DEVICETREE_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/property_read.h"
#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest device path the helpers that walk up a path take. */
#define ZELSYS_DT_PATH_MAX 1024u

/* One reference: the provider's path ("" for an empty entry) and its
 * specifier cells (Count of them; Cells null when there are none). */
typedef struct ZelSysReference {
  const char *Provider;
  uint32_t Count;
  const uint32_t *Cells;
} ZelSysReference;

/* One register region: Bus as reg gives it, Cpu the same address as the
 * processor sees it through every parent's ranges, and its size. */
typedef struct ZelSysRegion {
  uint64_t Bus;
  uint64_t Cpu;
  uint64_t Size;
} ZelSysRegion;

static inline int ZelSysDtEqual(const char *Left, const char *Right) {
  while (*Left != '\0' && *Left == *Right) {
    ++Left;
    ++Right;
  }
  return *Left == *Right;
}

static inline int ZelSysDtEndsWith(const char *Name, const char *Suffix) {
  size_t Length = 0;
  size_t SuffixLength = 0;
  while (Name[Length] != '\0') {
    ++Length;
  }
  while (Suffix[SuffixLength] != '\0') {
    ++SuffixLength;
  }
  return Length >= SuffixLength && ZelSysDtEqual(Name + Length - SuffixLength, Suffix);
}

/* ------------------------------------------------------------------ */
/* What a value is: its stored type, and for records the key's shape   */
/* ------------------------------------------------------------------ */

/* The blob's header word at Offset (little-endian, as the database is). */
static inline uint32_t ZelSysDtBlobWord(const uint8_t *Blob, uint32_t Offset) {
  return (uint32_t)Blob[Offset] | ((uint32_t)Blob[Offset + 1] << 8) |
         ((uint32_t)Blob[Offset + 2] << 16) | ((uint32_t)Blob[Offset + 3] << 24);
}

/* [Address, Address + Bytes) lies inside the blob Props reads from. */
static inline int ZelSysDtInBlob(const PropertyHandle *Props, const void *Address, uint64_t Bytes) {
  if (Props->Blob == NULL || Address == NULL) {
    return 0;
  }
  const uintptr_t Start = (uintptr_t)Props->Blob;
  const uintptr_t At = (uintptr_t)Address;
  const uint64_t Total = ZelSysDtBlobWord(Props->Blob, 0);
  return At >= Start && (uint64_t)(At - Start) <= Total && Bytes <= Total - (At - Start);
}

/* The value is records of the structure table (stored as a structure):
 * type 18 with a pointer that leads outside the blob, where a word array
 * (type 18 too, of any length) always lies. */
static inline int ZelSysDtIsRecords(const PropertyHandle *Props, const PropertyValue *Value) {
  return Value->Type == VALUE_WORDS_PTR && Value->Length == sizeof(void *) &&
         Value->Value.Struct != NULL && Props->Blob != NULL &&
         !ZelSysDtInBlob(Props, Value->Value.Struct, 1);
}

/* The value's cells: a u32 (copied to *One) or a word array of the blob. */
static inline int ZelSysDtCells(const PropertyHandle *Props, const PropertyValue *Value,
                                uint32_t *One, const uint32_t **Cells, uint32_t *Count) {
  if (Value->Type == VALUE_UINT32) {
    *One = Value->Value.UInt32;
    *Cells = One;
    *Count = 1;
    return 1;
  }
  if (Value->Type == VALUE_WORDS_PTR && Value->Length != 0 &&
      ZelSysDtInBlob(Props, Value->Value.Words, 4u * (uint64_t)Value->Length)) {
    *Cells = Value->Value.Words;
    *Count = Value->Length;
    return 1;
  }
  return 0;
}

/* The shape of the records a key's value holds when import stores it as
 * records: import chooses it from the property's name. */
#define ZELSYS_DT_RECORDS_UNKNOWN 0   /* a "#N" key: no name to tell by */
#define ZELSYS_DT_RECORDS_REG 1       /* reg: DtRegA<a>S<s> */
#define ZELSYS_DT_RECORDS_INTERRUPT 2 /* interrupts: DtGicInterrupt */
#define ZELSYS_DT_RECORDS_MAP 3       /* interrupt-map, msi-map, iommu-map: DtMap<K>N<N> */
#define ZELSYS_DT_RECORDS_REFERENCE 4 /* a reference property: DtRef<N> */
#define ZELSYS_DT_RECORDS_STRINGS 5   /* any other: a string list, DtString */

/* Key names other nodes (clocks, resets, *-gpios, *-supply, pinctrl-N,
 * interrupts-extended, ...), as import reads references. */
static inline int ZelSysDtIsReferenceKey(const char *Key) {
  static const char *const Names[] = {"interrupt-parent",
                                      "cpu",
                                      "next-level-cache",
                                      "phy-handle",
                                      "memory-region",
                                      "cpu-idle-states",
                                      "operating-points-v2",
                                      "remote-endpoint",
                                      "memory-regions",
                                      "sram",
                                      "cpus",
                                      "nvmem",
                                      "ti,sci",
                                      "i2c-bus",
                                      "ddc-i2c-bus",
                                      "trip",
                                      "phy",
                                      "power-supply",
                                      "interrupt-affinity",
                                      "clocks",
                                      "assigned-clocks",
                                      "assigned-clock-parents",
                                      "resets",
                                      "power-domains",
                                      "phys",
                                      "iommus",
                                      "mboxes",
                                      "dmas",
                                      "msi-parent",
                                      "interconnects",
                                      "pwms",
                                      "io-channels",
                                      "thermal-sensors",
                                      "sound-dai",
                                      "nvmem-cells",
                                      "interrupts-extended",
                                      "hwlocks",
                                      "cooling-device",
                                      "access-controllers",
                                      "gpios",
                                      "gpio",
                                      "gpio-ranges"};
  for (size_t Each = 0; Each < sizeof Names / sizeof Names[0]; ++Each) {
    if (ZelSysDtEqual(Key, Names[Each])) {
      return 1;
    }
  }
  if (Key[0] == 'p' && Key[1] == 'i' && Key[2] == 'n' && Key[3] == 'c' && Key[4] == 't' &&
      Key[5] == 'r' && Key[6] == 'l' && Key[7] == '-' && Key[8] != '\0') {
    size_t At = 8;
    while (Key[At] >= '0' && Key[At] <= '9') {
      ++At;
    }
    if (Key[At] == '\0') {
      return 1;
    }
  }
  if (ZelSysDtEndsWith(Key, "-supply")) {
    return 1;
  }
  return (ZelSysDtEndsWith(Key, "-gpios") || ZelSysDtEndsWith(Key, ",gpios") ||
          ZelSysDtEndsWith(Key, "-gpio")) &&
         !ZelSysDtEndsWith(Key, "nr-gpios") && !ZelSysDtEndsWith(Key, "num-gpios");
}

static inline int ZelSysDtRecordShape(const char *Key) {
  if (Key == NULL || Key[0] == '#') {
    return ZELSYS_DT_RECORDS_UNKNOWN;
  }
  if (ZelSysDtEqual(Key, "reg")) {
    return ZELSYS_DT_RECORDS_REG;
  }
  if (ZelSysDtEqual(Key, "interrupts")) {
    return ZELSYS_DT_RECORDS_INTERRUPT;
  }
  if (ZelSysDtEqual(Key, "interrupt-map") || ZelSysDtEqual(Key, "msi-map") ||
      ZelSysDtEqual(Key, "iommu-map")) {
    return ZELSYS_DT_RECORDS_MAP;
  }
  return ZelSysDtIsReferenceKey(Key) ? ZELSYS_DT_RECORDS_REFERENCE : ZELSYS_DT_RECORDS_STRINGS;
}

/* The u32 stored in the entry of Key in the device's own list, at its
 * lasting place in the blob; NULL when the list has no such u32 entry.
 * The walk stays inside the blob and stops at the list's end. */
static inline const uint32_t *ZelSysDtStoredU32(const PropertyHandle *Props, const char *Key) {
  const uint8_t *Blob = Props->Blob;
  if (Blob == NULL) {
    return NULL;
  }
  const uint32_t Total = ZelSysDtBlobWord(Blob, 0);
  const uint32_t Names = ZelSysDtBlobWord(Blob, 4);
  const uint32_t NamesEnd = ZelSysDtBlobWord(Blob, 8);
  uint64_t At = Props->ListOffset;
  while (At + 12 <= Total && (At & 3u) == 0) {
    const uint32_t Type = ZelSysDtBlobWord(Blob, (uint32_t)At) & 0x3FFFFFu;
    const uint32_t Name = ZelSysDtBlobWord(Blob, (uint32_t)At + 4);
    if (ZelSysDtBlobWord(Blob, (uint32_t)At) == 0xFF00FF00u) {
      return NULL;
    }
    if ((Name & 0x80000000u) != 0 && Type == 2u) {
      uint64_t Char = (uint64_t)Names + (Name & 0x7FFFFFFFu);
      size_t Same = 0;
      while (Char < NamesEnd && Char < Total && Blob[Char] == (uint8_t)Key[Same] &&
             Key[Same] != '\0') {
        ++Char;
        ++Same;
      }
      if (Char < NamesEnd && Char < Total && Blob[Char] == 0 && Key[Same] == '\0') {
        return (const uint32_t *)(const void *)(Blob + At + 8);
      }
    }
    if (Type == 8u) {
      At += 8u + (((uint32_t)Blob[At + 8] + 2u + 3u) & ~3u);
    } else if (Type == 2u || Type == 17u || Type == 18u || Type == 20u || Type == 24u) {
      At += 12u;
    } else {
      return NULL;
    }
  }
  return NULL;
}

/* ------------------------------------------------------------------ */
/* Strings and references                                              */
/* ------------------------------------------------------------------ */

/* The Index-th string of a string list Key stored as a string, bytes or
 * DtString records; RES_NOT_FOUND past its end. */
static inline ZelSysResult ZelSysDtStringAt(const PropertyHandle *Props, const char *Key,
                                            const PropertyValue *Value, uint32_t Index,
                                            const char **Out) {
  if (Value->Type == VALUE_STRING_PTR) {
    if (Index != 0) {
      return RES_NOT_FOUND;
    }
    *Out = Value->Value.String;
    return RES_OK;
  }
  if (Value->Type == VALUE_BYTES_PTR) {
    const char *Text = (const char *)Value->Value.Bytes;
    if (Value->Length == 0 || Text[Value->Length - 1] != '\0') {
      return RES_BAD_PROP_TYPE;
    }
    uint32_t At = 0;
    for (uint32_t Skip = 0; Skip < Index; ++Skip) {
      while (Text[At] != '\0') {
        ++At;
      }
      if (++At >= Value->Length) {
        return RES_NOT_FOUND;
      }
    }
    *Out = Text + At;
    return RES_OK;
  }
  if (ZelSysDtIsRecords(Props, Value) && ZelSysDtRecordShape(Key) == ZELSYS_DT_RECORDS_STRINGS) {
    const char *const *Texts = (const char *const *)Value->Value.Struct;
    for (uint32_t Skip = 0; Skip < Index; ++Skip) {
      if (Texts[Skip] == NULL) {
        return RES_NOT_FOUND;
      }
    }
    if (Texts[Index] == NULL) {
      return RES_NOT_FOUND;
    }
    *Out = Texts[Index];
    return RES_OK;
  }
  return RES_BAD_PROP_TYPE;
}

/* The position of Name in the string list Key ("clock-names",
 * "pinctrl-names", ...). */
static inline ZelSysResult ZelSysFindString(const ZelSysFuncTable *Table,
                                            const PropertyHandle *Props, const char *Key,
                                            const char *Name, uint32_t *Index) {
  PropertyValue Value;
  ZelSysResult Result = ZelSysReadValue(Table, Props, Key, &Value);
  for (uint32_t At = 0; Result == RES_OK; ++At) {
    const char *Each = NULL;
    Result = ZelSysDtStringAt(Props, Key, &Value, At, &Each);
    if (Result == RES_OK && ZelSysDtEqual(Each, Name)) {
      *Index = At;
      return RES_OK;
    }
  }
  return Result;
}

/* The head of a DtRef<N> or DtMap<K>N<N> record as import declares it;
 * its Room cells follow it. */
typedef struct ZelSysDtRecordHead {
  const char *Provider;
  uint32_t Count;
  uint32_t Room;
} ZelSysDtRecordHead;

ZELSYS_STATIC_ASSERT(offsetof(ZelSysDtRecordHead, Provider) == 0, "DtRef Provider");
ZELSYS_STATIC_ASSERT(offsetof(ZelSysDtRecordHead, Count) == 8, "DtRef Count");
ZELSYS_STATIC_ASSERT(offsetof(ZelSysDtRecordHead, Room) == 12, "DtRef Room");
ZELSYS_STATIC_ASSERT(sizeof(ZelSysDtRecordHead) == 16, "DtRef cells start");

/* The most cells a DtRef or DtMap record makes room for. */
#define ZELSYS_DT_ROOM_MAX 64u

/* The Index-th DtRef<N> (or DtMap) record of Records: a head, then its
 * cells; each record steps by its own Room. *Total
 * (may be null) receives the number of records when Index is past them. */
static inline const uint8_t *ZelSysDtRefRecord(const void *Records, uint32_t Index,
                                               ZelSysResult *Result, uint32_t *Total) {
  const uint8_t *Record = (const uint8_t *)Records;
  for (uint32_t At = 0;; ++At) {
    const char *Provider = *(const char *const *)(const void *)Record;
    const uint32_t Count =
        *(const uint32_t *)(const void *)(Record + offsetof(ZelSysDtRecordHead, Count));
    const uint32_t Room =
        *(const uint32_t *)(const void *)(Record + offsetof(ZelSysDtRecordHead, Room));
    if (Provider == NULL) {
      if (Total != NULL) {
        *Total = At;
      }
      *Result = RES_NOT_FOUND;
      return NULL;
    }
    if (Count > Room || Room > ZELSYS_DT_ROOM_MAX) {
      *Result = RES_BAD_PROP_TYPE;
      return NULL;
    }
    if (At == Index) {
      *Result = RES_OK;
      return Record;
    }
    Record += ((sizeof(ZelSysDtRecordHead) + 4u * (size_t)Room) + 7u) & ~(size_t)7u;
  }
}

/* The Index-th reference of Key ("the second clock": Key "clocks", Index
 * 1): its provider's path and its cells. */
static inline ZelSysResult ZelSysReadReference(const ZelSysFuncTable *Table,
                                               const PropertyHandle *Props, const char *Key,
                                               uint32_t Index, ZelSysReference *Out) {
  PropertyValue Value;
  ZelSysResult Result = ZelSysReadValue(Table, Props, Key, &Value);
  if (Result != RES_OK) {
    return Result;
  }
  if (ZelSysDtIsRecords(Props, &Value)) {
    if (ZelSysDtRecordShape(Key) != ZELSYS_DT_RECORDS_REFERENCE) {
      return RES_BAD_PROP_TYPE; /* records of another shape */
    }
    const uint8_t *Record = ZelSysDtRefRecord(Value.Value.Struct, Index, &Result, NULL);
    if (Record == NULL) {
      return Result;
    }
    const uint32_t Count =
        *(const uint32_t *)(const void *)(Record + offsetof(ZelSysDtRecordHead, Count));
    Out->Provider = *(const char *const *)(const void *)Record;
    Out->Count = Count;
    Out->Cells =
        Count != 0 ? (const uint32_t *)(const void *)(Record + sizeof(ZelSysDtRecordHead)) : NULL;
    return RES_OK;
  }
  if (ZelSysDtRecordShape(Key) != ZELSYS_DT_RECORDS_REFERENCE) {
    return RES_BAD_PROP_TYPE; /* a string (list) of another kind */
  }
  const char *Path = NULL;
  Result = ZelSysDtStringAt(Props, Key, &Value, Index, &Path);
  if (Result != RES_OK) {
    return Result;
  }
  if (Path[0] != '/') {
    return RES_BAD_PROP_TYPE; /* bytes, but no path */
  }
  Out->Provider = Path;
  Out->Count = 0;
  Out->Cells = NULL;
  return RES_OK;
}

/* Writes Key without its final 's', then "-names", into Names (Room
 * bytes): "clocks" gives "clock-names", "reg" and "interrupts" take
 * "reg-names" and "interrupt-names" the same way ("reg" keeps its name). */
static inline int ZelSysDtNamesKey(const char *Key, char *Names, size_t Room) {
  size_t Length = 0;
  while (Key[Length] != '\0') {
    ++Length;
  }
  const size_t Kept = Length > 1 && Key[Length - 1] == 's' ? Length - 1 : Length;
  if (Kept == 0 || Kept + sizeof("-names") > Room) {
    return 0;
  }
  for (size_t At = 0; At < Kept; ++At) {
    Names[At] = Key[At];
  }
  for (size_t At = 0; At < sizeof("-names"); ++At) {
    Names[Kept + At] = "-names"[At];
  }
  return 1;
}

/* The reference of Key named Name through the matching -names property:
 * Key "clocks" and Name "core" read clock-names (Key without its final
 * 's', then "-names"). */
static inline ZelSysResult ZelSysReadNamedReference(const ZelSysFuncTable *Table,
                                                    const PropertyHandle *Props, const char *Key,
                                                    const char *Name, ZelSysReference *Out) {
  char Names[128];
  size_t Length = 0;
  while (Key[Length] != '\0') {
    ++Length;
  }
  if (Length < 2 || Key[Length - 1] != 's' || !ZelSysDtNamesKey(Key, Names, sizeof Names)) {
    return RES_NOT_FOUND;
  }
  uint32_t Index = 0;
  const ZelSysResult Result = ZelSysFindString(Table, Props, Names, Name, &Index);
  return Result == RES_OK ? ZelSysReadReference(Table, Props, Key, Index, Out) : Result;
}

/* The Index-th pin configuration node of the pin-control state State
 * ("default"): pinctrl-names gives N, pinctrl-N the nodes. */
static inline ZelSysResult ZelSysReadPins(const ZelSysFuncTable *Table, const PropertyHandle *Props,
                                          const char *State, uint32_t Index, ZelSysReference *Out) {
  uint32_t Number = 0;
  const ZelSysResult Result = ZelSysFindString(Table, Props, "pinctrl-names", State, &Number);
  if (Result != RES_OK) {
    return Result;
  }
  char Key[24] = "pinctrl-";
  char Digits[12];
  size_t Count = 0;
  do {
    Digits[Count++] = (char)('0' + Number % 10u);
    Number /= 10u;
  } while (Number != 0);
  for (size_t At = 0; At < Count; ++At) {
    Key[8 + At] = Digits[Count - 1 - At];
  }
  Key[8 + Count] = '\0';
  return ZelSysReadReference(Table, Props, Key, Index, Out);
}

/* The Index-th reference property of a device (in the order its list
 * holds them): its name and how many entries it has (an empty entry,
 * phandle 0, counts). RES_NOT_FOUND past the last. Only the device's own
 * list is read, never the system list. */
static inline ZelSysResult ZelSysListReference(const ZelSysFuncTable *Table,
                                               const PropertyHandle *Props, uint32_t Index,
                                               const char **Key, uint32_t *Entries) {
  const uint8_t *Blob = Props->Blob;
  if (Blob == NULL) {
    return RES_BAD_PROP_HANDLE;
  }
  const uint32_t Total = ZelSysDtBlobWord(Blob, 0);
  const uint32_t Names = ZelSysDtBlobWord(Blob, 4);
  const uint32_t NamesEnd = ZelSysDtBlobWord(Blob, 8);
  uint32_t Found = 0;
  uint64_t At = Props->ListOffset;
  while (At + 12 <= Total && (At & 3u) == 0 &&
         ZelSysDtBlobWord(Blob, (uint32_t)At) != 0xFF00FF00u) {
    const uint32_t Type = ZelSysDtBlobWord(Blob, (uint32_t)At) & 0x3FFFFFu;
    const uint32_t Name = ZelSysDtBlobWord(Blob, (uint32_t)At + 4);
    const uint64_t Start = (uint64_t)Names + (Name & 0x7FFFFFFFu);
    uint64_t End = Start;
    while (End < NamesEnd && End < Total && Blob[End] != 0) {
      ++End;
    }
    const char *Text = (const char *)(Blob + Start);
    if ((Name & 0x80000000u) != 0 && End < NamesEnd && End < Total &&
        ZelSysDtRecordShape(Text) == ZELSYS_DT_RECORDS_REFERENCE) {
      uint32_t Count = 0;
      ZelSysReference Each;
      while (ZelSysReadReference(Table, Props, Text, Count, &Each) == RES_OK) {
        ++Count;
      }
      if (Count != 0 && Found++ == Index) {
        *Key = Text;
        *Entries = Count;
        return RES_OK;
      }
    }
    if (Type == 8u) {
      At += 8u + (((uint32_t)Blob[At + 8] + 2u + 3u) & ~3u);
    } else if (Type == 2u || Type == 17u || Type == 18u || Type == 20u || Type == 24u) {
      At += 12u;
    } else {
      return RES_BAD_PROP_TYPE;
    }
  }
  return RES_NOT_FOUND;
}

/* ------------------------------------------------------------------ */
/* Walking the tree by path                                            */
/* ------------------------------------------------------------------ */

/* Parent path of Path into Out ("/soc/i2c@7e804000" gives "/soc", "/soc"
 * gives "/"); 0 for "/" or a path too long. */
static inline int ZelSysDtParent(const char *Path, char *Out) {
  size_t Length = 0;
  size_t Slash = 0;
  while (Length < ZELSYS_DT_PATH_MAX && Path[Length] != '\0') {
    if (Path[Length] == '/') {
      Slash = Length;
    }
    ++Length;
  }
  if (Length <= 1 || Length >= ZELSYS_DT_PATH_MAX) {
    return 0;
  }
  const size_t Kept = Slash == 0 ? 1 : Slash;
  for (size_t At = 0; At < Kept; ++At) {
    Out[At] = Path[At];
  }
  Out[Kept] = '\0';
  return 1;
}

/* Copies Path into Out (ZELSYS_DT_PATH_MAX bytes); 0 when too long. */
static inline int ZelSysDtCopyPath(const char *Path, char *Out) {
  size_t Length = 0;
  while (Length < ZELSYS_DT_PATH_MAX && Path[Length] != '\0') {
    Out[Length] = Path[Length];
    ++Length;
  }
  if (Length >= ZELSYS_DT_PATH_MAX) {
    return 0;
  }
  Out[Length] = '\0';
  return 1;
}

/* A u32 property of the device at Path, Default when it or the device has
 * none. */
static inline uint32_t ZelSysDtCount(const ZelSysFuncTable *Table, const char *Path,
                                     const char *Key, uint32_t Default) {
  PropertyHandle Handle;
  uint32_t Value = Default;
  if (Table->GetPropertyHandleByName(Path, &Handle) == RES_OK) {
    (void)ZelSysReadU32(Table, &Handle, Key, &Value);
  }
  return Value;
}

/* How many hops an interrupt parent is looked for before the tree is
 * taken for a loop (interrupt-parent naming its own node, or a cycle). */
#define ZELSYS_DT_HOPS_MAX 64u

/* The interrupt parent of the node at Path: from the node, its own
 * interrupt-parent if it has one, else its parent in the tree; from there
 * the same step again until a node with #interrupt-cells. Its path goes to
 * Controller (ZELSYS_DT_PATH_MAX bytes); *Stored (may be null) receives
 * the stored path that named it (an interrupt-parent), or NULL when it was
 * reached as a parent in the tree; *Cells its #interrupt-cells.
 * RES_NOT_FOUND when the walk reaches the root's parent, a node missing
 * from the database or a loop. */
static inline ZelSysResult ZelSysInterruptParent(const ZelSysFuncTable *Table, const char *Path,
                                                 char *Controller, const char **Stored,
                                                 uint32_t *Cells) {
  char At[ZELSYS_DT_PATH_MAX];
  const char *Named = NULL;
  if (!ZelSysDtCopyPath(Path, At)) {
    return RES_BAD_PROP_LENGTH;
  }
  for (uint32_t Hop = 0; Hop < ZELSYS_DT_HOPS_MAX; ++Hop) {
    PropertyHandle Node;
    ZelSysReference Parent;
    if (Table->GetPropertyHandleByName(At, &Node) != RES_OK) {
      return RES_NOT_FOUND;
    }
    if (ZelSysReadReference(Table, &Node, "interrupt-parent", 0, &Parent) == RES_OK) {
      Named = Parent.Provider;
      if (!ZelSysDtCopyPath(Named, At)) {
        return RES_BAD_PROP_LENGTH;
      }
    } else {
      char Up[ZELSYS_DT_PATH_MAX];
      if (!ZelSysDtParent(At, Up)) {
        return RES_NOT_FOUND;
      }
      Named = NULL;
      (void)ZelSysDtCopyPath(Up, At);
    }
    PropertyHandle Found;
    uint32_t Count = 0;
    if (Table->GetPropertyHandleByName(At, &Found) == RES_OK &&
        ZelSysReadU32(Table, &Found, "#interrupt-cells", &Count) == RES_OK) {
      (void)ZelSysDtCopyPath(At, Controller);
      if (Stored != NULL) {
        *Stored = Named;
      }
      *Cells = Count;
      return RES_OK;
    }
  }
  return RES_NOT_FOUND;
}

/* The Index-th interrupt of the device at Path: its controller's path and
 * cells (as many as the controller's #interrupt-cells), from
 * interrupts-extended, else interrupts under the interrupt parent
 * (ZelSysInterruptParent). Controller (ZELSYS_DT_PATH_MAX bytes, may be
 * null) receives the controller's path and Out->Provider points at it;
 * without it Out->Provider is the stored path that names the controller,
 * and a controller reached only as a parent in the tree (stored nowhere
 * as a path) gives RES_NOT_FOUND. */
static inline ZelSysResult ZelSysReadInterruptTo(const ZelSysFuncTable *Table, const char *Path,
                                                 uint32_t Index, char *Controller,
                                                 ZelSysReference *Out) {
  PropertyHandle Handle;
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result != RES_OK) {
    return Result;
  }
  PropertyValue Probe;
  if (ZelSysReadValue(Table, &Handle, "interrupts-extended", &Probe) == RES_OK) {
    ZelSysReference Found;
    Result = ZelSysReadReference(Table, &Handle, "interrupts-extended", Index, &Found);
    if (Result == RES_OK && Controller != NULL) {
      if (!ZelSysDtCopyPath(Found.Provider, Controller)) {
        return RES_BAD_PROP_LENGTH;
      }
      Found.Provider = Controller;
    }
    if (Result == RES_OK) {
      *Out = Found;
    }
    return Result;
  }
  PropertyValue Value;
  Result = ZelSysReadValue(Table, &Handle, "interrupts", &Value);
  if (Result != RES_OK) {
    return Result;
  }
  char Found[ZELSYS_DT_PATH_MAX];
  const char *Stored = NULL;
  uint32_t Cells = 0;
  Result = ZelSysInterruptParent(Table, Path, Found, &Stored, &Cells);
  if (Result != RES_OK) {
    return Result;
  }
  if (Cells == 0 || Cells > ZELSYS_DT_ROOM_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  const uint32_t *Words = NULL;
  uint32_t Count = 0;
  if (ZelSysDtIsRecords(&Handle, &Value)) {
    /* DtGicInterrupt records, which import writes only under a controller
     * of three cells: an array that an all-zero record ends, or one
     * all-zero record alone (no array can hold it). */
    if (Cells != 3) {
      return RES_BAD_PROP_TYPE;
    }
    Words = (const uint32_t *)Value.Value.Struct;
    Count = 3;
    if (Words[0] != 0 || Words[1] != 0 || Words[2] != 0) {
      while (Words[Count] != 0 || Words[Count + 1] != 0 || Words[Count + 2] != 0) {
        Count += 3;
      }
    }
  } else if (Value.Type == VALUE_UINT32) {
    /* One cell, read where the blob keeps it. */
    Words = ZelSysDtStoredU32(&Handle, "interrupts");
    Count = 1;
    if (Words == NULL) {
      return RES_BAD_PROP_TYPE;
    }
  } else {
    uint32_t One = 0;
    if (!ZelSysDtCells(&Handle, &Value, &One, &Words, &Count)) {
      return RES_BAD_PROP_TYPE;
    }
  }
  if (Count % Cells != 0) {
    return RES_BAD_PROP_LENGTH;
  }
  if ((uint64_t)Index * Cells >= Count) {
    return RES_NOT_FOUND;
  }
  if (Controller != NULL) {
    (void)ZelSysDtCopyPath(Found, Controller);
    Out->Provider = Controller;
  } else if (Stored != NULL) {
    Out->Provider = Stored;
  } else {
    return RES_NOT_FOUND; /* reached through the tree: no stored path to hand out */
  }
  Out->Count = Cells;
  Out->Cells = Words + (size_t)Index * Cells;
  return RES_OK;
}

/* ZelSysReadInterruptTo without a buffer for the controller's path. */
static inline ZelSysResult ZelSysReadInterrupt(const ZelSysFuncTable *Table, const char *Path,
                                               uint32_t Index, ZelSysReference *Out) {
  return ZelSysReadInterruptTo(Table, Path, Index, NULL, Out);
}

/* The interrupt of the device at Path named Name through
 * interrupt-names; Controller as for ZelSysReadInterruptTo. */
static inline ZelSysResult ZelSysReadNamedInterrupt(const ZelSysFuncTable *Table, const char *Path,
                                                    const char *Name, char *Controller,
                                                    ZelSysReference *Out) {
  PropertyHandle Handle;
  uint32_t Index = 0;
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result == RES_OK) {
    Result = ZelSysFindString(Table, &Handle, "interrupt-names", Name, &Index);
  }
  return Result == RES_OK ? ZelSysReadInterruptTo(Table, Path, Index, Controller, Out) : Result;
}

/* ------------------------------------------------------------------ */
/* Regions and addresses                                               */
/* ------------------------------------------------------------------ */

/* The most cells of one address or size the helpers take. */
#define ZELSYS_DT_CELLS_MAX 8u

/* Reads Cells cells from Words as one number (the last two when more). */
static inline uint64_t ZelSysDtNumber(const uint32_t *Words, uint32_t Cells) {
  if (Cells == 0) {
    return 0;
  }
  if (Cells == 1) {
    return Words[0];
  }
  return ((uint64_t)Words[Cells - 2] << 32) | Words[Cells - 1];
}

/* Size and alignment of a reg field of Cells cells, as import declares it. */
static inline size_t ZelSysDtFieldSize(uint32_t Cells) { return Cells == 2 ? 8u : 4u * Cells; }
static inline size_t ZelSysDtFieldAlign(uint32_t Cells) { return Cells == 2 ? 8u : 4u; }

/* One bus's ranges (or dma-ranges) applied to *Address: Upward maps a
 * child address (the bus's own) to its parent's, otherwise a parent
 * address to the bus's. Each range has the bus's #address-cells, its
 * parent's #address-cells and the bus's #size-cells. An empty property
 * maps one to one; RES_NOT_FOUND when no range holds the address,
 * RES_BAD_PROP_LENGTH for a count above ZELSYS_DT_CELLS_MAX or cells that
 * do not divide into ranges. */
static inline ZelSysResult ZelSysDtMapThrough(const ZelSysFuncTable *Table, const char *Node,
                                              const char *Parent, const PropertyHandle *Props,
                                              const PropertyValue *Ranges, int Upward,
                                              uint64_t *Address) {
  if (Ranges->Type == VALUE_STRING_PTR && Ranges->Length == 0) {
    return RES_OK;
  }
  const uint32_t Child = ZelSysDtCount(Table, Node, "#address-cells", 2);
  const uint32_t ParentCells = ZelSysDtCount(Table, Parent, "#address-cells", 2);
  const uint32_t Size = ZelSysDtCount(Table, Node, "#size-cells", 1);
  if (Child > ZELSYS_DT_CELLS_MAX || ParentCells > ZELSYS_DT_CELLS_MAX ||
      Size > ZELSYS_DT_CELLS_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  const uint32_t Entry = Child + ParentCells + Size;
  uint32_t One = 0;
  const uint32_t *Words = NULL;
  uint32_t Count = 0;
  if (!ZelSysDtCells(Props, Ranges, &One, &Words, &Count)) {
    return RES_BAD_PROP_TYPE;
  }
  if (Entry == 0 || Count % Entry != 0) {
    return RES_BAD_PROP_LENGTH;
  }
  for (uint32_t Each = 0; Each < Count; Each += Entry) {
    const uint64_t ChildAt = ZelSysDtNumber(Words + Each, Child);
    const uint64_t ParentAt = ZelSysDtNumber(Words + Each + Child, ParentCells);
    const uint64_t Span = ZelSysDtNumber(Words + Each + Child + ParentCells, Size);
    const uint64_t From = Upward ? ChildAt : ParentAt;
    const uint64_t To = Upward ? ParentAt : ChildAt;
    if (*Address >= From && *Address - From < Span) {
      *Address = To + (*Address - From);
      return RES_OK;
    }
  }
  return RES_NOT_FOUND;
}

/* Translates Address, an address on the bus of the node at Bus (its
 * children's addresses), through the ranges of Bus and of every node
 * above it. RES_NOT_FOUND when a bus on the way has no ranges. */
static inline ZelSysResult ZelSysDtTranslate(const ZelSysFuncTable *Table, const char *Bus,
                                             uint64_t *Address) {
  char At[ZELSYS_DT_PATH_MAX];
  char Up[ZELSYS_DT_PATH_MAX];
  if (!ZelSysDtCopyPath(Bus, At)) {
    return RES_BAD_PROP_LENGTH;
  }
  while (ZelSysDtParent(At, Up)) {
    PropertyHandle Node;
    PropertyValue Ranges;
    ZelSysResult Result = Table->GetPropertyHandleByName(At, &Node);
    if (Result == RES_OK) {
      Result = ZelSysReadValue(Table, &Node, "ranges", &Ranges);
    }
    if (Result != RES_OK) {
      return RES_NOT_FOUND; /* no ranges: the bus is not mapped to its parent's */
    }
    Result = ZelSysDtMapThrough(Table, At, Up, &Node, &Ranges, 1, Address);
    if (Result != RES_OK) {
      return Result;
    }
    (void)ZelSysDtCopyPath(Up, At);
  }
  return RES_OK;
}

/* The Index-th entry of the reg of the device at Path: the address as reg
 * gives it (on its parent's bus) and the size. */
static inline ZelSysResult ZelSysDtRegEntry(const ZelSysFuncTable *Table, const char *Path,
                                            const char *Bus, uint32_t Index, uint64_t *Address,
                                            uint64_t *Size) {
  PropertyHandle Handle;
  PropertyValue Value;
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result == RES_OK) {
    Result = ZelSysReadValue(Table, &Handle, "reg", &Value);
  }
  if (Result != RES_OK) {
    return Result;
  }
  const uint32_t AddressCells = ZelSysDtCount(Table, Bus, "#address-cells", 2);
  const uint32_t SizeCells = ZelSysDtCount(Table, Bus, "#size-cells", 1);
  if (AddressCells == 0 || AddressCells > ZELSYS_DT_CELLS_MAX || SizeCells > ZELSYS_DT_CELLS_MAX ||
      AddressCells + SizeCells > ZELSYS_DT_CELLS_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  const uint32_t Entry = AddressCells + SizeCells;
  if (ZelSysDtIsRecords(&Handle, &Value)) {
    /* DtRegA<a>S<s> records, laid out as C lays them out: an array that
     * an all-zero record ends, or one all-zero record alone (no array can
     * hold it), so a first record that is all zero is the only one. */
    const size_t SizeAt = (ZelSysDtFieldSize(AddressCells) + ZelSysDtFieldAlign(SizeCells) - 1) &
                          ~(ZelSysDtFieldAlign(SizeCells) - 1);
    const size_t Align = ZelSysDtFieldAlign(AddressCells) > ZelSysDtFieldAlign(SizeCells)
                             ? ZelSysDtFieldAlign(AddressCells)
                             : ZelSysDtFieldAlign(SizeCells);
    const size_t End =
        SizeCells == 0 ? ZelSysDtFieldSize(AddressCells) : SizeAt + ZelSysDtFieldSize(SizeCells);
    const size_t Stride = (End + Align - 1) & ~(Align - 1);
    const uint8_t *Records = (const uint8_t *)Value.Value.Struct;
    for (uint32_t At = 0; At <= Index; ++At) {
      const uint8_t *Record = Records + (size_t)At * Stride;
      int Zero = 1;
      for (size_t Byte = 0; Byte < Stride; ++Byte) {
        Zero = Zero && Record[Byte] == 0;
      }
      if (Zero && (At != 0 || Index != 0)) {
        return RES_NOT_FOUND;
      }
      if (Zero) {
        break; /* the lone all-zero record */
      }
    }
    const uint8_t *Record = Records + (size_t)Index * Stride;
    *Address = AddressCells == 2
                   ? *(const uint64_t *)(const void *)Record
                   : ZelSysDtNumber((const uint32_t *)(const void *)Record, AddressCells);
    *Size = SizeCells == 0 ? 0
            : SizeCells == 2
                ? *(const uint64_t *)(const void *)(Record + SizeAt)
                : ZelSysDtNumber((const uint32_t *)(const void *)(Record + SizeAt), SizeCells);
    return RES_OK;
  }
  uint32_t One = 0;
  const uint32_t *Words = NULL;
  uint32_t Count = 0;
  if (!ZelSysDtCells(&Handle, &Value, &One, &Words, &Count)) {
    return RES_BAD_PROP_TYPE;
  }
  if (Count % Entry != 0) {
    return RES_BAD_PROP_LENGTH;
  }
  if ((uint64_t)Index * Entry >= Count) {
    return RES_NOT_FOUND;
  }
  *Address = ZelSysDtNumber(Words + (size_t)Index * Entry, AddressCells);
  *Size = ZelSysDtNumber(Words + (size_t)Index * Entry + AddressCells, SizeCells);
  return RES_OK;
}

/* ZelSysRegion.Cpu of a region whose bus has no processor address (a bus
 * on the way up has no ranges: an I2C client's address, a SPI chip
 * select, an MDIO PHY). */
#define ZELSYS_DT_NO_CPU_ADDRESS UINT64_MAX

/* The Index-th register region of the device at Path as its bus gives it:
 * Bus and Size from reg, Cpu the processor's address through every
 * parent's ranges, or ZELSYS_DT_NO_CPU_ADDRESS when a bus on the way has
 * no ranges. RES_NOT_FOUND past the last entry or when a ranges holds no
 * range for the address. */
static inline ZelSysResult ZelSysReadBusRegion(const ZelSysFuncTable *Table, const char *Path,
                                               uint32_t Index, ZelSysRegion *Out) {
  char Bus[ZELSYS_DT_PATH_MAX];
  uint64_t Address = 0;
  uint64_t Size = 0;
  if (!ZelSysDtParent(Path, Bus)) {
    return RES_NOT_FOUND;
  }
  ZelSysResult Result = ZelSysDtRegEntry(Table, Path, Bus, Index, &Address, &Size);
  if (Result != RES_OK) {
    return Result;
  }
  /* Whether every bus up to the root has ranges, before any is applied. */
  char At[ZELSYS_DT_PATH_MAX];
  char Up[ZELSYS_DT_PATH_MAX];
  int Mapped = 1;
  (void)ZelSysDtCopyPath(Bus, At);
  while (Mapped && ZelSysDtParent(At, Up)) {
    PropertyHandle Node;
    PropertyValue Ranges;
    Mapped = Table->GetPropertyHandleByName(At, &Node) == RES_OK &&
             ZelSysReadValue(Table, &Node, "ranges", &Ranges) == RES_OK;
    (void)ZelSysDtCopyPath(Up, At);
  }
  uint64_t Cpu = ZELSYS_DT_NO_CPU_ADDRESS;
  if (Mapped) {
    Cpu = Address;
    Result = ZelSysDtTranslate(Table, Bus, &Cpu);
    if (Result != RES_OK) {
      return Result;
    }
  }
  Out->Bus = Address;
  Out->Cpu = Cpu;
  Out->Size = Size;
  return RES_OK;
}

/* The Index-th register region of the device at Path: the address as reg
 * gives it, as the processor sees it (through every parent's ranges), and
 * the size. RES_NOT_FOUND when a bus on the way has no ranges (its
 * addresses are no processor addresses: ZelSysReadBusRegion reads them)
 * or no range holds the address. */
static inline ZelSysResult ZelSysReadRegion(const ZelSysFuncTable *Table, const char *Path,
                                            uint32_t Index, ZelSysRegion *Out) {
  ZelSysRegion Region;
  const ZelSysResult Result = ZelSysReadBusRegion(Table, Path, Index, &Region);
  if (Result != RES_OK) {
    return Result;
  }
  if (Region.Cpu == ZELSYS_DT_NO_CPU_ADDRESS) {
    return RES_NOT_FOUND;
  }
  *Out = Region;
  return RES_OK;
}

/* The region of the device at Path named Name through reg-names, as
 * ZelSysReadBusRegion gives it. */
static inline ZelSysResult ZelSysReadNamedRegion(const ZelSysFuncTable *Table, const char *Path,
                                                 const char *Name, ZelSysRegion *Out) {
  PropertyHandle Handle;
  uint32_t Index = 0;
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result == RES_OK) {
    Result = ZelSysFindString(Table, &Handle, "reg-names", Name, &Index);
  }
  return Result == RES_OK ? ZelSysReadBusRegion(Table, Path, Index, Out) : Result;
}

/* The address a device at Path uses for DMA to the processor's address
 * Cpu: through the dma-ranges of every bus from the root down to the
 * device's parent (a bus without dma-ranges, or with an empty one, maps
 * one to one). RES_NOT_FOUND when a dma-ranges holds no range for it. */
static inline ZelSysResult ZelSysDmaAddress(const ZelSysFuncTable *Table, const char *Path,
                                            uint64_t Cpu, uint64_t *Bus) {
  char Node[ZELSYS_DT_PATH_MAX];
  char Parent[ZELSYS_DT_PATH_MAX];
  char Device[ZELSYS_DT_PATH_MAX];
  uint64_t Address = Cpu;
  if (!ZelSysDtParent(Path, Device)) {
    return RES_NOT_FOUND;
  }
  /* The buses from the outermost down: Node is Device cut after its
   * Level-th component, Parent after the one before. */
  size_t End = 1;
  while (Device[End - 1] != '\0' && Device[1] != '\0') {
    while (Device[End] != '\0' && Device[End] != '/') {
      ++End;
    }
    for (size_t Each = 0; Each < End; ++Each) {
      Node[Each] = Device[Each];
    }
    Node[End] = '\0';
    (void)ZelSysDtParent(Node, Parent);
    const int Last = Device[End] == '\0';
    ++End;
    PropertyHandle Handle;
    PropertyValue Ranges;
    if (Table->GetPropertyHandleByName(Node, &Handle) == RES_OK &&
        ZelSysReadValue(Table, &Handle, "dma-ranges", &Ranges) == RES_OK) {
      const ZelSysResult Result =
          ZelSysDtMapThrough(Table, Node, Parent, &Handle, &Ranges, 0, &Address);
      if (Result != RES_OK) {
        return Result;
      }
    }
    if (Last) {
      break;
    }
  }
  *Bus = Address;
  return RES_OK;
}

/* ------------------------------------------------------------------ */
/* Interrupt maps                                                      */
/* ------------------------------------------------------------------ */

/* The controller and specifier that the interrupt-map of the nexus at
 * Nexus (a PCI host, say) gives a child's interrupt: Child holds the
 * child's unit address (the nexus's #address-cells) and its interrupt
 * specifier (the nexus's #interrupt-cells), ChildCount cells in all. Both
 * are masked by interrupt-map-mask (when there is one) and compared with
 * each entry. Out->Cells is the parent's specifier (its #interrupt-cells),
 * past any parent unit address. RES_NOT_FOUND when no entry matches,
 * RES_BAD_PROP_LENGTH when ChildCount is not the nexus's count. */
static inline ZelSysResult ZelSysMapInterrupt(const ZelSysFuncTable *Table, const char *Nexus,
                                              const uint32_t *Child, uint32_t ChildCount,
                                              ZelSysReference *Out) {
  PropertyHandle Handle;
  PropertyValue Map;
  ZelSysResult Result = Table->GetPropertyHandleByName(Nexus, &Handle);
  if (Result == RES_OK) {
    Result = ZelSysReadValue(Table, &Handle, "interrupt-map", &Map);
  }
  if (Result != RES_OK) {
    return Result;
  }
  uint32_t Address = 2;
  uint32_t Interrupt = 0;
  if (ZelSysReadU32(Table, &Handle, "#interrupt-cells", &Interrupt) != RES_OK) {
    return RES_BAD_PROP_TYPE;
  }
  {
    /* The nexus's #address-cells, else an ancestor's, else 2. */
    char At[ZELSYS_DT_PATH_MAX];
    char Up[ZELSYS_DT_PATH_MAX];
    PropertyHandle Node;
    if (!ZelSysDtCopyPath(Nexus, At)) {
      return RES_BAD_PROP_LENGTH;
    }
    for (;;) {
      if (Table->GetPropertyHandleByName(At, &Node) == RES_OK &&
          ZelSysReadU32(Table, &Node, "#address-cells", &Address) == RES_OK) {
        break;
      }
      if (!ZelSysDtParent(At, Up)) {
        break;
      }
      (void)ZelSysDtCopyPath(Up, At);
    }
  }
  if (Address > ZELSYS_DT_CELLS_MAX || Interrupt > ZELSYS_DT_CELLS_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  const uint32_t Width = Address + Interrupt;
  if (ChildCount != Width || Width == 0) {
    return RES_BAD_PROP_LENGTH;
  }
  const uint32_t *Mask = NULL;
  uint32_t MaskCount = 0;
  uint32_t MaskOne = 0;
  PropertyValue MaskValue;
  if (ZelSysReadValue(Table, &Handle, "interrupt-map-mask", &MaskValue) == RES_OK) {
    if (!ZelSysDtCells(&Handle, &MaskValue, &MaskOne, &Mask, &MaskCount) || MaskCount != Width) {
      return RES_BAD_PROP_LENGTH;
    }
  }
  if (!ZelSysDtIsRecords(&Handle, &Map)) {
    return RES_BAD_PROP_TYPE; /* kept as cells: import found no records in it */
  }
  /* DtMap records: Provider, Count (the parent's cells), Room, then Room
   * cells: the child's Width cells, then the parent's Count. */
  for (uint32_t Index = 0;; ++Index) {
    uint32_t Total = 0;
    const uint8_t *Record = ZelSysDtRefRecord(Map.Value.Struct, Index, &Result, &Total);
    if (Record == NULL) {
      return Result;
    }
    const uint32_t Count =
        *(const uint32_t *)(const void *)(Record + offsetof(ZelSysDtRecordHead, Count));
    const uint32_t Room =
        *(const uint32_t *)(const void *)(Record + offsetof(ZelSysDtRecordHead, Room));
    const uint32_t *Cells = (const uint32_t *)(const void *)(Record + sizeof(ZelSysDtRecordHead));
    if (Width > Room || Count > Room - Width) {
      return RES_BAD_PROP_TYPE;
    }
    uint32_t Same = 1;
    for (uint32_t Each = 0; Each < Width; ++Each) {
      const uint32_t Bits = Mask != NULL ? Mask[Each] : 0xFFFFFFFFu;
      Same = Same && (Child[Each] & Bits) == Cells[Each];
    }
    if (!Same) {
      continue;
    }
    const char *Provider = *(const char *const *)(const void *)Record;
    const uint32_t Specifier = ZelSysDtCount(Table, Provider, "#interrupt-cells", Count);
    if (Specifier > Count) {
      return RES_BAD_PROP_LENGTH;
    }
    Out->Provider = Provider;
    Out->Count = Specifier;
    Out->Cells = Specifier != 0 ? Cells + Width + (Count - Specifier) : NULL;
    return RES_OK;
  }
}

/* The controller and specifier of a PCI function's INTx pin (Pin 1 to 4:
 * INTA to INTD) through the interrupt-map of the host bridge at Host
 * (three address cells, one interrupt cell). The pin is the device's own:
 * a host whose map is written for the devices behind a bridge is not
 * swizzled here. */
static inline ZelSysResult ZelSysPciInterrupt(const ZelSysFuncTable *Table, const char *Host,
                                              uint32_t Bus, uint32_t Device, uint32_t Function,
                                              uint32_t Pin, ZelSysReference *Out) {
  if (Bus > 0xFFu || Device > 0x1Fu || Function > 7u || Pin < 1u || Pin > 4u) {
    return RES_NOT_FOUND;
  }
  const uint32_t Child[4] = {(Bus << 16) | (Device << 11) | (Function << 8), 0, 0, Pin};
  return ZelSysMapInterrupt(Table, Host, Child, 4, Out);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_DEVICETREE_H_ */
