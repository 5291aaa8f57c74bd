/*
 * Device-tree facts for device drivers, read from a database that
 * `zelcfg import` wrote from a device tree: references with their provider
 * and specifier cells, names through the matching `-names` property, the
 * pins of a pin-control state, interrupts with their controller, register
 * regions at the processor's address and bus addresses for DMA. Usable
 * from C11 and C++; every function is static inline and calls nothing but
 * the service table (slots 28 and 35), like zelsys/property_read.h.
 *
 * How import stores what these helpers read (docs/configuration.md,
 * "Importing a device tree"):
 *   - a reference property (clocks, resets, dmas, *-gpios, pinctrl-N,
 *     interrupts-extended, ...): one reference without cells is the path
 *     of the node it names (a string), several a string list (bytes);
 *     references with cells are an array of DtRef<N> records
 *       { const char *Provider; uint32_t Count; uint32_t Room;
 *         uint32_t Cells[N]; }
 *     (Room is N, so a reader steps from one record to the next), ended by
 *     a record whose Provider is null. An empty entry (phandle 0) has the
 *     provider "" and no cells.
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
 * Devices are found by path (slot 28): named devices are, and a device the
 * map gives an ID keeps its path as well.
 *
 * Results: RES_OK; RES_NOT_FOUND (no such property, index or name, no
 * translation for an address); RES_BAD_PROP_TYPE (stored otherwise than
 * as above, e.g. a reference kept as plain cells); RES_BAD_PROP_LENGTH (a
 * path longer than ZELSYS_DT_PATH_MAX, cells that do not divide as the
 * tree's counts say); results of slots 28 and 35 pass through. On failure
 * the out-parameters are left as they were.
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

/* A value's cells: u32 (copied to *One) or a word array. */
static inline int ZelSysDtCells(const PropertyValue *Value, uint32_t *One, const uint32_t **Cells,
                                uint32_t *Count) {
  if (Value->Type == VALUE_UINT32) {
    *One = Value->Value.UInt32;
    *Cells = One;
    *Count = 1;
    return 1;
  }
  if (Value->Type == VALUE_WORDS_PTR && Value->Length != 0) {
    *Cells = Value->Value.Words;
    *Count = Value->Length;
    return 1;
  }
  return 0;
}

/* The Index-th string of a string list stored as a string, bytes or
 * DtString records; RES_NOT_FOUND past its end. */
static inline ZelSysResult ZelSysDtStringAt(const PropertyValue *Value, uint32_t Index,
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
  if (Value->Type == VALUE_WORDS_PTR && Value->Length == sizeof(void *)) {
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
    Result = ZelSysDtStringAt(&Value, At, &Each);
    if (Result == RES_OK && ZelSysDtEqual(Each, Name)) {
      *Index = At;
      return RES_OK;
    }
  }
  return Result;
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
  if (Value.Type == VALUE_WORDS_PTR && Value.Length == sizeof(void *)) {
    /* DtRef<N> records: Provider at 0, Count at 8, Room at 12, cells at 16. */
    const uint8_t *Record = (const uint8_t *)Value.Value.Struct;
    for (uint32_t At = 0;; ++At) {
      const char *Provider = *(const char *const *)(const void *)Record;
      const uint32_t Count = *(const uint32_t *)(const void *)(Record + 8);
      const uint32_t Room = *(const uint32_t *)(const void *)(Record + 12);
      if (Provider == NULL) {
        return RES_NOT_FOUND;
      }
      if (Count > Room) {
        return RES_BAD_PROP_TYPE;
      }
      if (At == Index) {
        Out->Provider = Provider;
        Out->Count = Count;
        Out->Cells = Count != 0 ? (const uint32_t *)(const void *)(Record + 16) : NULL;
        return RES_OK;
      }
      Record += ((16u + 4u * (size_t)Room) + 7u) & ~(size_t)7u;
    }
  }
  const char *Path = NULL;
  Result = ZelSysDtStringAt(&Value, Index, &Path);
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
  if (Length < 2 || Key[Length - 1] != 's' || Length - 1 + sizeof("-names") > sizeof Names) {
    return RES_NOT_FOUND;
  }
  for (size_t At = 0; At + 1 < Length; ++At) {
    Names[At] = Key[At];
  }
  for (size_t At = 0; At < sizeof("-names"); ++At) {
    Names[Length - 1 + At] = "-names"[At];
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

/* Parent path of Path into Out ("/soc/i2c@7e804000" gives "/soc", "/soc"
 * gives "/"); 0 for "/" or a path too long. */
static inline int ZelSysDtParent(const char *Path, char *Out) {
  size_t Length = 0;
  size_t Slash = 0;
  while (Path[Length] != '\0') {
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

/* The Index-th interrupt of the device at Path: its controller's path and
 * cells (as many as the controller's #interrupt-cells), from
 * interrupts-extended, else interrupts under the interrupt parent (the
 * device's or its nearest ancestor's interrupt-parent, else its parent). */
static inline ZelSysResult ZelSysReadInterrupt(const ZelSysFuncTable *Table, const char *Path,
                                               uint32_t Index, ZelSysReference *Out) {
  PropertyHandle Handle;
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result != RES_OK) {
    return Result;
  }
  PropertyValue Probe;
  if (ZelSysReadValue(Table, &Handle, "interrupts-extended", &Probe) == RES_OK) {
    return ZelSysReadReference(Table, &Handle, "interrupts-extended", Index, Out);
  }
  PropertyValue Value;
  Result = ZelSysReadValue(Table, &Handle, "interrupts", &Value);
  if (Result != RES_OK) {
    return Result;
  }
  /* The interrupt parent, walking up. */
  char At[ZELSYS_DT_PATH_MAX];
  char Up[ZELSYS_DT_PATH_MAX];
  const char *Controller = NULL;
  size_t Length = 0;
  while (Length < ZELSYS_DT_PATH_MAX && Path[Length] != '\0') {
    At[Length] = Path[Length];
    ++Length;
  }
  if (Length >= ZELSYS_DT_PATH_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  At[Length] = '\0';
  for (;;) {
    PropertyHandle Node;
    ZelSysReference Parent;
    if (Table->GetPropertyHandleByName(At, &Node) == RES_OK &&
        ZelSysReadReference(Table, &Node, "interrupt-parent", 0, &Parent) == RES_OK) {
      Controller = Parent.Provider;
      break;
    }
    if (!ZelSysDtParent(At, Up)) {
      break;
    }
    for (size_t Each = 0; (At[Each] = Up[Each]) != '\0'; ++Each) {
    }
  }
  if (Controller == NULL) {
    /* No interrupt-parent on the way: the parent itself would be the
     * controller, whose path the database holds nowhere as a value. */
    return RES_NOT_FOUND;
  }
  const uint32_t Cells = ZelSysDtCount(Table, Controller, "#interrupt-cells", 0);
  uint32_t One = 0;
  const uint32_t *Words = NULL;
  uint32_t Count = 0;
  if (Cells == 0) {
    return RES_NOT_FOUND;
  }
  if (Value.Type == VALUE_WORDS_PTR && Value.Length == sizeof(void *) && Cells == 3) {
    /* DtGicInterrupt records: three u32 each, an array that an all-zero
     * record ends, or one all-zero record alone (no array can hold it). */
    Words = (const uint32_t *)Value.Value.Struct;
    Count = 3;
    if (Words[0] != 0 || Words[1] != 0 || Words[2] != 0) {
      while (Words[Count] != 0 || Words[Count + 1] != 0 || Words[Count + 2] != 0) {
        Count += 3;
      }
    }
  } else if (!ZelSysDtCells(&Value, &One, &Words, &Count)) {
    return RES_BAD_PROP_TYPE;
  }
  if (Count % Cells != 0) {
    return RES_BAD_PROP_LENGTH;
  }
  if ((uint64_t)Index * Cells >= Count) {
    return RES_NOT_FOUND;
  }
  if (Words == &One) {
    return RES_BAD_PROP_TYPE; /* one cell: no lasting address to hand out */
  }
  Out->Provider = Controller;
  Out->Count = Cells;
  Out->Cells = Words + (size_t)Index * Cells;
  return RES_OK;
}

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
 * address to the bus's. An empty property maps one to one; RES_NOT_FOUND
 * when no range holds the address. */
static inline ZelSysResult ZelSysDtMapThrough(const ZelSysFuncTable *Table, const char *Node,
                                              const char *Parent, const PropertyValue *Ranges,
                                              int Upward, uint64_t *Address) {
  if (Ranges->Type == VALUE_STRING_PTR && Ranges->Length == 0) {
    return RES_OK;
  }
  const uint32_t Child = ZelSysDtCount(Table, Node, "#address-cells", 2);
  const uint32_t ParentCells = ZelSysDtCount(Table, Parent, "#address-cells", 2);
  const uint32_t Size = ZelSysDtCount(Table, Node, "#size-cells", 1);
  const uint32_t Entry = Child + ParentCells + Size;
  uint32_t One = 0;
  const uint32_t *Words = NULL;
  uint32_t Count = 0;
  if (!ZelSysDtCells(Ranges, &One, &Words, &Count)) {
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
 * above it. Names is "ranges". */
static inline ZelSysResult ZelSysDtTranslate(const ZelSysFuncTable *Table, const char *Bus,
                                             uint64_t *Address) {
  char At[ZELSYS_DT_PATH_MAX];
  char Up[ZELSYS_DT_PATH_MAX];
  size_t Length = 0;
  while (Length < ZELSYS_DT_PATH_MAX && Bus[Length] != '\0') {
    At[Length] = Bus[Length];
    ++Length;
  }
  if (Length >= ZELSYS_DT_PATH_MAX) {
    return RES_BAD_PROP_LENGTH;
  }
  At[Length] = '\0';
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
    Result = ZelSysDtMapThrough(Table, At, Up, &Ranges, 1, Address);
    if (Result != RES_OK) {
      return Result;
    }
    for (size_t Each = 0; (At[Each] = Up[Each]) != '\0'; ++Each) {
    }
  }
  return RES_OK;
}

/* The Index-th register region of the device at Path: the address as reg
 * gives it, as the processor sees it (through every parent's ranges), and
 * the size. RES_NOT_FOUND when a bus on the way has no ranges (its
 * addresses are no processor addresses) or no range holds the address. */
static inline ZelSysResult ZelSysReadRegion(const ZelSysFuncTable *Table, const char *Path,
                                            uint32_t Index, ZelSysRegion *Out) {
  char Bus[ZELSYS_DT_PATH_MAX];
  PropertyHandle Handle;
  PropertyValue Value;
  if (!ZelSysDtParent(Path, Bus)) {
    return RES_NOT_FOUND;
  }
  ZelSysResult Result = Table->GetPropertyHandleByName(Path, &Handle);
  if (Result == RES_OK) {
    Result = ZelSysReadValue(Table, &Handle, "reg", &Value);
  }
  if (Result != RES_OK) {
    return Result;
  }
  const uint32_t AddressCells = ZelSysDtCount(Table, Bus, "#address-cells", 2);
  const uint32_t SizeCells = ZelSysDtCount(Table, Bus, "#size-cells", 1);
  const uint32_t Entry = AddressCells + SizeCells;
  uint64_t Address = 0;
  uint64_t Size = 0;
  if (AddressCells == 0 || Entry > 8) {
    return RES_BAD_PROP_LENGTH;
  }
  if (Value.Type == VALUE_WORDS_PTR && Value.Length == sizeof(void *)) {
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
      if (At == Index) {
        Address = AddressCells == 2
                      ? *(const uint64_t *)(const void *)Record
                      : ZelSysDtNumber((const uint32_t *)(const void *)Record, AddressCells);
        Size = SizeCells == 0 ? 0
               : SizeCells == 2
                   ? *(const uint64_t *)(const void *)(Record + SizeAt)
                   : ZelSysDtNumber((const uint32_t *)(const void *)(Record + SizeAt), SizeCells);
      }
    }
  } else {
    uint32_t One = 0;
    const uint32_t *Words = NULL;
    uint32_t Count = 0;
    if (!ZelSysDtCells(&Value, &One, &Words, &Count)) {
      return RES_BAD_PROP_TYPE;
    }
    if (Count % Entry != 0) {
      return RES_BAD_PROP_LENGTH;
    }
    if ((uint64_t)Index * Entry >= Count) {
      return RES_NOT_FOUND;
    }
    Address = ZelSysDtNumber(Words + (size_t)Index * Entry, AddressCells);
    Size = ZelSysDtNumber(Words + (size_t)Index * Entry + AddressCells, SizeCells);
  }
  uint64_t Cpu = Address;
  Result = ZelSysDtTranslate(Table, Bus, &Cpu);
  if (Result != RES_OK) {
    return Result;
  }
  Out->Bus = Address;
  Out->Cpu = Cpu;
  Out->Size = Size;
  return RES_OK;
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
      const ZelSysResult Result = ZelSysDtMapThrough(Table, Node, Parent, &Ranges, 0, &Address);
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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSYS_DEVICETREE_H_ */
