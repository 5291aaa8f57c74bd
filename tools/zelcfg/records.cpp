/*
 * Lays out the records of one structure as bytes in this machine's own struct layout. Put pads
 * each value to its size and copies it. Strings become host addresses into Each, so the result
 * holds only while Each lives unchanged.
 */
#include "zelcfg/records.h"

#include <string.h>

#include <algorithm>

namespace zelcfg {

std::vector<uint8_t> RecordBytes(const Structure &Each) {
  std::vector<uint8_t> Bytes;
  size_t Align = 1;
  // Pads with zeros up to a multiple of Size, which must not be 0: a 4-byte value after one byte
  // lands at offset 4 and ends at 8.
  const auto Put = [&](const void *From, size_t Size) {
    Bytes.resize((Bytes.size() + Size - 1) / Size * Size);
    const auto *Data = static_cast<const uint8_t *>(From);
    Bytes.insert(Bytes.end(), Data, Data + Size);
    Align = std::max(Align, Size);
  };
  const auto Scalar = [&](ScalarKind Kind, uint64_t Value) {
    const uint8_t U8 = static_cast<uint8_t>(Value);
    const uint16_t U16 = static_cast<uint16_t>(Value);
    const uint32_t U32 = static_cast<uint32_t>(Value);
    switch (Kind) {
      case ScalarKind::U8:
        return Put(&U8, 1);
      case ScalarKind::U16:
        return Put(&U16, 2);
      case ScalarKind::U32:
        return Put(&U32, 4);
      default:
        return Put(&Value, 8);
    }
  };
  size_t Stride = 0;
  for (const RecordValue &Record : Each.Records) {
    const size_t Start = Bytes.size();
    for (size_t Index = 0; Index < Record.Fields.size() && Index < Each.Type->Fields.size();
         ++Index) {
      const FieldType &Type = Each.Type->Fields[Index].Type;
      const FieldValue &Field = Record.Fields[Index];
      if (Type.What == FieldType::Kind::String) {
        const char *Text = Field.IsNull ? nullptr : Field.Text.c_str();
        Put(&Text, sizeof Text);
      } else if (Type.What == FieldType::Kind::Pointer || Type.What == FieldType::Kind::Array) {
        // Targets and elements are not followed; the null only keeps the slot's width.
        const void *None = nullptr;
        Put(&None, sizeof None);
      } else if (Type.What == FieldType::Kind::FixedArray) {
        for (uint64_t Element : Field.Integers) {
          Scalar(Type.Scalar, Element);
        }
      } else {
        Scalar(Type.Scalar, Field.Integer);
      }
    }
    // Tail padding, so that the next record starts aligned: a U32 then a U8 end at 5 and round to
    // 8, with Align 4.
    Bytes.resize((Bytes.size() + Align - 1) / Align * Align);
    Stride = Bytes.size() - Start;
  }
  if (Each.IsArray) {
    Bytes.resize(Bytes.size() + Stride, 0);  // the all-zero record
  }
  return Bytes;
}

}  // namespace zelcfg
