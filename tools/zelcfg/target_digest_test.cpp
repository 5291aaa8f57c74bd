// The database compiled from boards/target.yaml, pinned by digest: the
// blob bytes, the structure table and the records behind it, and the
// name-addressed device records. Changes to zelcfg (naming, parsing,
// messages, new outputs) must leave all three exactly as they are; a change
// of the description itself is the only reason to take new digests.
#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelcfg/compile_ok.h"
#include "zelcfg/database.h"

namespace {

// SHA-256 (FIPS 180-4), enough for a test's digests.
class Sha256 {
 public:
  // Compresses Block whenever it fills, so Used stays below 64 between calls and input may arrive
  // in pieces of any size.
  void Add(const void *Data, size_t Size) {
    const auto *Bytes = static_cast<const uint8_t *>(Data);
    for (size_t Index = 0; Index < Size; ++Index) {
      Block[Used++] = Bytes[Index];
      if (Used == 64) {
        Compress();
        Used = 0;
      }
    }
    Length += Size;
  }
  // Writes eight bytes, low byte first, whatever the host's byte order: 0x35A4 goes in as A4 35
  // and six zeros.
  void AddWord(uint64_t Value) {
    uint8_t Bytes[8];
    for (int Index = 0; Index < 8; ++Index) {
      Bytes[Index] = static_cast<uint8_t>(Value >> (8 * Index));
    }
    Add(Bytes, sizeof Bytes);
  }
  // The length goes first so that neighbouring texts can't run together: "ab" then "c" must not
  // hash like "a" then "bc".
  void AddText(const std::string &Text) {
    AddWord(Text.size());
    Add(Text.data(), Text.size());
  }
  // Pads through Add and so changes State; call it once, after the last Add.
  std::string Hex() {
    // Taken before the padding, because Add counts those bytes too.
    const uint64_t Bits = Length * 8;
    const uint8_t One = 0x80;
    const uint8_t Zero = 0;
    Add(&One, 1);
    // Leaves eight bytes of the block for the length. With 56 message bytes the 0x80 makes Used
    // 57, so seven zeros finish that block and 56 more start the next.
    while (Used != 56) {
      Add(&Zero, 1);
    }
    // High byte first, as SHA-256 requires, unlike AddWord. The eighth byte fills the block and so
    // triggers the last Compress.
    for (int Shift = 56; Shift >= 0; Shift -= 8) {
      const auto Byte = static_cast<uint8_t>(Bits >> Shift);
      Add(&Byte, 1);
    }
    std::string Text;
    for (uint32_t Word : State) {
      char Part[9];
      (void)snprintf(Part, sizeof Part, "%08x", Word);
      Text += Part;
    }
    return Text;
  }

 private:
  // Count must be 1 to 31, since a shift by 32 is undefined.
  static uint32_t Rotate(uint32_t Value, int Count) {
    return (Value >> Count) | (Value << (32 - Count));
  }
  // Mixes a full Block into State; the caller resets Used. Sums wrap modulo 2^32, which the
  // algorithm relies on.
  void Compress() {
    static const uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t W[64];
    for (int Index = 0; Index < 16; ++Index) {
      // Big-endian words: the padded "abc" starts with 0x61626380.
      W[Index] = uint32_t{Block[4 * Index]} << 24 | uint32_t{Block[4 * Index + 1]} << 16 |
                 uint32_t{Block[4 * Index + 2]} << 8 | uint32_t{Block[4 * Index + 3]};
    }
    for (int Index = 16; Index < 64; ++Index) {
      const uint32_t S0 =
          Rotate(W[Index - 15], 7) ^ Rotate(W[Index - 15], 18) ^ (W[Index - 15] >> 3);
      const uint32_t S1 =
          Rotate(W[Index - 2], 17) ^ Rotate(W[Index - 2], 19) ^ (W[Index - 2] >> 10);
      W[Index] = W[Index - 16] + S0 + W[Index - 7] + S1;
    }
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    uint32_t E = State[4], F = State[5], G = State[6], H = State[7];
    for (int Index = 0; Index < 64; ++Index) {
      const uint32_t T1 = H + (Rotate(E, 6) ^ Rotate(E, 11) ^ Rotate(E, 25)) +
                          ((E & F) ^ (~E & G)) + K[Index] + W[Index];
      const uint32_t T2 =
          (Rotate(A, 2) ^ Rotate(A, 13) ^ Rotate(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
      // Runs from H up to A so that each value is read before it is overwritten; E needs the old
      // D, and B the old A.
      H = G;
      G = F;
      F = E;
      E = D + T1;
      D = C;
      C = B;
      B = A;
      A = T1 + T2;
    }
    // Adds to the state from before this block rather than replacing it, which chains the blocks.
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
    State[5] += F;
    State[6] += G;
    State[7] += H;
  }

  uint32_t State[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t Block[64] = {};
  size_t Used = 0;
  uint64_t Length = 0;
};

// A record as the emitted constant data holds it: every field's value in
// order; a pointer by the name of the structure it designates, an inline
// array by its records.
void AddRecord(Sha256 *Digest, const zelcfg::RecordValue &Record, const zelcfg::RecordType &Type) {
  // Names and type spellings are hashed with the values, so renaming a field changes the digest
  // even when its data stays the same. Record needs a value for every field of Type.
  Digest->AddText(Type.Name);
  for (size_t Index = 0; Index < Type.Fields.size(); ++Index) {
    const zelcfg::Field &Field = Type.Fields[Index];
    const zelcfg::FieldValue &Value = Record.Fields[Index];
    Digest->AddText(Field.Name);
    Digest->AddText(Field.Type.Spelling);
    // Keeps a null string apart from an empty one.
    Digest->AddWord(Value.IsNull ? 1 : 0);
    switch (Field.Type.What) {
      case zelcfg::FieldType::Kind::Scalar:
        Digest->AddWord(Value.Integer);
        break;
      case zelcfg::FieldType::Kind::String:
        Digest->AddText(Value.Text);
        break;
      case zelcfg::FieldType::Kind::Pointer:
        // The name is stable between runs, unlike an address. Not following Target also keeps
        // structures that point at each other from recursing forever.
        Digest->AddText(Value.Target != nullptr ? Value.Target->Name : std::string());
        break;
      case zelcfg::FieldType::Kind::FixedArray:
        for (uint64_t Each : Value.Integers) {
          Digest->AddWord(Each);
        }
        break;
      case zelcfg::FieldType::Kind::Array:
        // The count marks where the elements end and later fields begin. Elements may hold arrays
        // of their own, hence the recursion.
        Digest->AddWord(Value.Elements.size());
        for (const zelcfg::RecordValue &Element : Value.Elements) {
          AddRecord(Digest, Element, *Field.Type.Record);
        }
        break;
    }
  }
}

struct Digests {
  std::string Blob;
  std::string Structures;
  std::string NamedDevices;
};

Digests DigestsOf(const zelcfg::CompiledDatabase &Db) {
  Digests Result;
  Sha256 Blob;
  Blob.Add(Db.Blob.data(), Db.Blob.size());
  Result.Blob = Blob.Hex();

  // The structure table in index order, each slot with its structure.
  Sha256 Structures;
  Structures.AddWord(Db.Table.size());
  // Slot order is hashed too, so swapping two different entries changes the digest. Every slot
  // must be non-null.
  for (const zelcfg::Structure *Each : Db.Table) {
    Structures.AddText(Each->Name);
    Structures.AddWord(Each->IsArray ? 1 : 0);
    Structures.AddWord(Each->Records.size());
    for (const zelcfg::RecordValue &Record : Each->Records) {
      AddRecord(&Structures, Record, *Each->Type);
    }
  }
  // Structures reached only through pointers, in declaration order.
  for (const auto &Each : Db.Source.Structures) {
    // The loop has no filter: a structure that is also in Db.Table is hashed a second time.
    Structures.AddText(Each->Name);
    Structures.AddWord(Each->Records.size());
    for (const zelcfg::RecordValue &Record : Each->Records) {
      AddRecord(&Structures, Record, *Each->Type);
    }
  }
  Result.Structures = Structures.Hex();

  Sha256 Named;
  for (const StringDeviceEntry &Entry : Db.Entries) {
    Named.AddText(Entry.Name);
    Named.AddWord(Entry.Hash);
    Named.AddWord(Entry.PropListOffset);
  }
  Result.NamedDevices = Named.Hex();
  return Result;
}

// Checks the hasher on known digests, so that a mismatch in the next test can be told from a
// broken Sha256.
TEST(ZelcfgTargetDigest, Sha256OfKnownText) {
  Sha256 Empty;
  EXPECT_EQ(Empty.Hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 Abc;
  Abc.Add("abc", 3);
  EXPECT_EQ(Abc.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding.
  const std::string Long = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 Two;
  Two.Add(Long.data(), Long.size());
  EXPECT_EQ(Two.Hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ZelcfgTargetDigest, TargetDatabaseIsUnchanged) {
  std::ifstream In(ZELCFG_TARGET_DESCRIPTION);
  std::ostringstream Text;
  Text << In.rdbuf();
  auto Db = CompileOk(Text.str());
  ASSERT_NE(Db, nullptr);
  // EXPECT lets the digests be compared even when the size is off; the ASSERT above has to stop
  // the test before Db is dereferenced.
  EXPECT_EQ(Db->Blob.size(), 0x35A4u);
  const Digests Now = DigestsOf(*Db);
  EXPECT_EQ(Now.Blob, "24e33f3c699e5d458384b893060b10d643a1fe597f6143206b5df1d35e383641");
  EXPECT_EQ(Now.Structures, "5317624bbdc0b578a108a2c81c68537520f07a4d0932c4655428ea77efd1a6f9");
  EXPECT_EQ(Now.NamedDevices, "315e5212c7bc48216c7f850cb015c28e5d4fe490ca37c7094fbe046585aec6d2");
}

}  // namespace
