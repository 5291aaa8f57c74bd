/*
 * Typed property reads for device drivers: one call reads a u32, a u64, a
 * string, bytes, words, a configuration record or an array of records
 * through slots 35 (GetPropertyValue) of the service table, and checks that
 * the stored value is what was asked for. Usable from C11 and C++; every
 * function is static inline and calls nothing but the table.
 *
 * Two layers:
 *   - ZelSysRead...(Table, Props, Key, ...): Props comes from slot 27 or 28,
 *     Key is a property name; "#N" (decimal) reads the numeric property ID N,
 *     as `zelcfg get` writes it (no property name has that form). A value of
 *     another type or length gives a result of its own instead of RES_OK.
 *   - ZELSYS_READ_...(Table, Props, PROP, ...): PROP is a property constant
 *     of the board's generated header (ZELSYS_PROP_<DEVICE>_<NAME>); a
 *     misspelt constant, a read of the wrong kind or (for records) an
 *     out-pointer of the wrong record type fails to compile.
 *
 * Results (besides those of slot 35, passed through: RES_BAD_PROP_HANDLE,
 * RES_NOT_FOUND, RES_BAD_PROP_TYPE for a damaged database):
 *   RES_OK               the out-parameters are set.
 *   RES_BAD_PROP_TYPE    the property is stored with another type than the
 *                        read asks for (a string read as a u32, a word array
 *                        read as a record, ...).
 *   RES_BAD_PROP_LENGTH  the type is right but the length is not: a u64 read
 *                        of a word array that does not hold exactly 2 words,
 *                        a bytes or words read that asked for a length the
 *                        value does not have.
 * On any failure the out-parameters are left as they were.
 *
 * A configuration record and a word array share the lookup's type (18); a
 * record reads with length 8, the pointer's size. So a word array of
 * exactly 8 words read as a record, or a record read as 8 words, is not
 * told apart at run time, nor a single record from an array of records
 * (ZelSysReadRecordArray searches a single record's memory past its end
 * for the all-zero record); the ZELSYS_READ_... forms refuse these reads
 * at compile time from the generated header's _TYPE constants.
 */
#ifndef ZELSYS_PROPERTY_READ_H_
#define ZELSYS_PROPERTY_READ_H_

#include <stddef.h>
#include <stdint.h>

#include "zelsys/zelsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stored value has the right type but another length than asked for.
 * Only these helpers return it; the slots never do. */
#define RES_BAD_PROP_LENGTH (-26)

/* What a property holds, as the generated header's ZELSYS_PROP_..._TYPE
 * constants give it (bytes and bytes_inline of a description both read as
 * ZELSYS_STORED_BYTES; a struct property is a record or an array of
 * records, ended by an all-zero record). */
#define ZELSYS_STORED_U32 1
#define ZELSYS_STORED_STRING 2
#define ZELSYS_STORED_BYTES 3
#define ZELSYS_STORED_WORDS 4
#define ZELSYS_STORED_RECORD 5
#define ZELSYS_STORED_RECORD_ARRAY 6

/* Looks Key up: a name, or "#N" for the numeric property ID N. */
static inline ZelSysResult ZelSysReadValue(const ZelSysFuncTable *Table,
                                           const PropertyHandle *Props, const char *Key,
                                           PropertyValue *Value) {
  uint32_t Id = 0;
  int IsId = Key != NULL && Key[0] == '#' && Key[1] != '\0';
  for (const char *Digit = Key != NULL ? Key + 1 : NULL; IsId && *Digit != '\0'; ++Digit) {
    /* A numeric ID has 31 bits; a longer number is no key at all. */
    IsId = *Digit >= '0' && *Digit <= '9' && Id <= (0x7FFFFFFFu - (uint32_t)(*Digit - '0')) / 10u;
    Id = IsId ? Id * 10u + (uint32_t)(*Digit - '0') : Id;
  }
  return Table->GetPropertyValue(Props, IsId ? NULL : Key, Id, Value);
}

/* Looks Key up and checks what is stored: RES_BAD_PROP_TYPE for another
 * type, RES_BAD_PROP_LENGTH for a length other than Expected (0: any). */
static inline ZelSysResult ZelSysReadStored(const ZelSysFuncTable *Table,
                                            const PropertyHandle *Props, const char *Key,
                                            uint32_t Type, uint32_t Expected,
                                            PropertyValue *Value) {
  const ZelSysResult Result = ZelSysReadValue(Table, Props, Key, Value);
  if (Result != RES_OK) {
    return Result;
  }
  if (Value->Type != Type) {
    return RES_BAD_PROP_TYPE;
  }
  if (Expected != 0 && Value->Length != Expected) {
    return RES_BAD_PROP_LENGTH;
  }
  return RES_OK;
}

/* A u32 property. */
static inline ZelSysResult ZelSysReadU32(const ZelSysFuncTable *Table, const PropertyHandle *Props,
                                         const char *Key, uint32_t *Out) {
  PropertyValue Value;
  const ZelSysResult Result = ZelSysReadStored(Table, Props, Key, VALUE_UINT32, 0, &Value);
  if (Result == RES_OK) {
    *Out = Value.Value.UInt32;
  }
  return Result;
}

/* A 64-bit value: a word array of exactly 2 words, the low word first. */
static inline ZelSysResult ZelSysReadU64(const ZelSysFuncTable *Table, const PropertyHandle *Props,
                                         const char *Key, uint64_t *Out) {
  PropertyValue Value;
  const ZelSysResult Result = ZelSysReadStored(Table, Props, Key, VALUE_WORDS_PTR, 2, &Value);
  if (Result == RES_OK) {
    *Out = (uint64_t)Value.Value.Words[0] | ((uint64_t)Value.Value.Words[1] << 32);
  }
  return Result;
}

/* A string; *Length (may be null) receives the characters before the NUL. */
static inline ZelSysResult ZelSysReadString(const ZelSysFuncTable *Table,
                                            const PropertyHandle *Props, const char *Key,
                                            const char **Text, uint32_t *Length) {
  PropertyValue Value;
  const ZelSysResult Result = ZelSysReadStored(Table, Props, Key, VALUE_STRING_PTR, 0, &Value);
  if (Result == RES_OK) {
    *Text = Value.Value.String;
    if (Length != NULL) {
      *Length = Value.Length;
    }
  }
  return Result;
}

/* A byte sequence of Expected bytes (0: any length); *Length (may be null)
 * receives the count. */
static inline ZelSysResult ZelSysReadBytes(const ZelSysFuncTable *Table,
                                           const PropertyHandle *Props, const char *Key,
                                           uint32_t Expected, const uint8_t **Bytes,
                                           uint32_t *Length) {
  PropertyValue Value;
  const ZelSysResult Result =
      ZelSysReadStored(Table, Props, Key, VALUE_BYTES_PTR, Expected, &Value);
  if (Result == RES_OK) {
    *Bytes = Value.Value.Bytes;
    if (Length != NULL) {
      *Length = Value.Length;
    }
  }
  return Result;
}

/* A word array of Expected words (0: any length); *Length (may be null)
 * receives the count. */
static inline ZelSysResult ZelSysReadWords(const ZelSysFuncTable *Table,
                                           const PropertyHandle *Props, const char *Key,
                                           uint32_t Expected, const uint32_t **Words,
                                           uint32_t *Length) {
  PropertyValue Value;
  const ZelSysResult Result =
      ZelSysReadStored(Table, Props, Key, VALUE_WORDS_PTR, Expected, &Value);
  if (Result == RES_OK) {
    *Words = Value.Value.Words;
    if (Length != NULL) {
      *Length = Value.Length;
    }
  }
  return Result;
}

/* Stores Address in the pointer variable at Out, whatever record type it
 * points to (all object pointers share one representation here). */
static inline void ZelSysStoreRecordAddress(void *Out, const void *Address) {
  const unsigned char *From = (const unsigned char *)&Address;
  unsigned char *To = (unsigned char *)Out;
  for (size_t Index = 0; Index < sizeof Address; ++Index) {
    To[Index] = From[Index];
  }
}

/* A configuration record. Record is the address of a `const T *` variable
 * for the record type T; it receives the record's address. */
static inline ZelSysResult ZelSysReadRecord(const ZelSysFuncTable *Table,
                                            const PropertyHandle *Props, const char *Key,
                                            void *Record) {
  PropertyValue Value;
  const ZelSysResult Result = ZelSysReadValue(Table, Props, Key, &Value);
  if (Result != RES_OK) {
    return Result;
  }
  /* A record reads as type 18 with the pointer's size; any other length is
   * a word array. */
  if (Value.Type != VALUE_WORDS_PTR || Value.Length != sizeof(void *) ||
      Value.Value.Struct == NULL) {
    return RES_BAD_PROP_TYPE;
  }
  ZelSysStoreRecordAddress(Record, Value.Value.Struct);
  return RES_OK;
}

/* An array of records of RecordSize bytes each, ended by an all-zero
 * record. First is the address of a `const T *` variable; it receives the
 * first record's address, *Count (may be null) the number of records
 * before the all-zero one. RecordSize 0 gives RES_BAD_PROP_LENGTH. */
static inline ZelSysResult ZelSysReadRecordArray(const ZelSysFuncTable *Table,
                                                 const PropertyHandle *Props, const char *Key,
                                                 size_t RecordSize, void *First, uint32_t *Count) {
  const void *Records = NULL;
  if (RecordSize == 0) {
    return RES_BAD_PROP_LENGTH;
  }
  const ZelSysResult Result = ZelSysReadRecord(Table, Props, Key, (void *)&Records);
  if (Result != RES_OK) {
    return Result;
  }
  uint32_t Found = 0;
  for (const uint8_t *Each = (const uint8_t *)Records;; Each += RecordSize, ++Found) {
    size_t Byte = 0;
    while (Byte < RecordSize && Each[Byte] == 0) {
      ++Byte;
    }
    if (Byte == RecordSize) {
      break;
    }
  }
  ZelSysStoreRecordAddress(First, Records);
  if (Count != NULL) {
    *Count = Found;
  }
  return RES_OK;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------ */
/* Reads checked at compile time against the generated header         */
/* ------------------------------------------------------------------ */

/* ZELSYS_READ_U32(Table, Props, ZELSYS_PROP_I2C0_CHIP_BUS_INDEX, &Index)
 * reads as ZelSysReadU32 does, and does not compile when the constant is
 * misspelt (no ..._TYPE companion) or names a property of another kind. */
#ifdef __cplusplus
#define ZELSYS_EXPECT_STORED(Condition, Message) ((void)[] { static_assert(Condition, Message); })
#define ZELSYS_RECORD_OUT(Type, Out) (static_cast<const Type **>(Out))
#else
#define ZELSYS_EXPECT_STORED(Condition, Message) \
  ((void)sizeof(struct {                         \
    _Static_assert(Condition, Message);          \
    char Checked;                                \
  }))
#define ZELSYS_RECORD_OUT(Type, Out) (_Generic((Out), const Type ** : (Out)))
#endif

#define ZELSYS_READ_U32(Table, Props, Prop, Out)                                           \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_U32, #Prop " is not a u32 property"), \
   ZelSysReadU32(Table, Props, Prop, Out))
#define ZELSYS_READ_U64(Table, Props, Prop, Out)                                                 \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_WORDS, #Prop " is not a word array (u64)"), \
   ZelSysReadU64(Table, Props, Prop, Out))
#define ZELSYS_READ_STRING(Table, Props, Prop, Text, Length)                                     \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_STRING, #Prop " is not a string property"), \
   ZelSysReadString(Table, Props, Prop, Text, Length))
#define ZELSYS_READ_BYTES(Table, Props, Prop, Expected, Bytes, Length)                         \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_BYTES, #Prop " is not a bytes property"), \
   ZelSysReadBytes(Table, Props, Prop, Expected, Bytes, Length))
#define ZELSYS_READ_WORDS(Table, Props, Prop, Expected, Words, Length)                     \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_WORDS, #Prop " is not a word array"), \
   ZelSysReadWords(Table, Props, Prop, Expected, Words, Length))
/* Record is a `const T **` for the property's record type T
 * (ZELSYS_PROP_..._RECORD); another type does not compile. */
#define ZELSYS_READ_RECORD(Table, Props, Prop, Record)                                         \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_RECORD, #Prop " is not a single record"), \
   ZelSysReadRecord(Table, Props, Prop, ZELSYS_RECORD_OUT(Prop##_RECORD, Record)))
#define ZELSYS_READ_RECORD_ARRAY(Table, Props, Prop, First, Count)  \
  (ZELSYS_EXPECT_STORED(Prop##_TYPE == ZELSYS_STORED_RECORD_ARRAY,  \
                        #Prop " is not an array of records"),       \
   ZelSysReadRecordArray(Table, Props, Prop, sizeof(Prop##_RECORD), \
                         ZELSYS_RECORD_OUT(Prop##_RECORD, First), Count))

#endif /* ZELSYS_PROPERTY_READ_H_ */
