// Fuzzes the configuration compiler with any bytes as a description.
// Oracle: either a clear error with a line number, or a database in which
// every declared key, looked up through the driver's own lookup code,
// reports exactly the declared type, length and value; and its dump
// compiles back to the same blob, C++ source and device-tree source.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "config/lookup.h"
#include "zelcfg/database.h"
#include "zelcfg/declared_value.h"
#include "zelcfg/text.h"

namespace {

// What one execution may cost, kept small so that the fuzzer runs well
// over a thousand inputs a second under its sanitizers: every execution
// reads the YAML twice (the input and its dump), and reading costs about a
// microsecond a byte before the sanitizers. The seeds are at most 4 KiB
// (libFuzzer's inputs grow to the largest seed: deep_pointer_chain.yaml,
// 6 structures each reached through records nested 60 deep; the unit test
// DeepRecordsAlongALongPointerChainCompile takes the shape to 600), and
// aliases may expand to a few thousand values: enough to reach every limit
// and every path, never a second's work. The limits' defaults and their
// edges are unit-tested (ZelcfgLimits).
constexpr size_t kMaxInput = 64 * 1024;

zelcfg::CompileOptions FuzzOptions() {
  zelcfg::CompileOptions Options;
  Options.MaxValues = 5000;
  Options.MaxText = 64 * 1024;
  return Options;
}

[[noreturn]] void Fail(const std::string &What, const std::string &Text) {
  (void)fprintf(stderr, "zelcfg_fuzz: %s\n--- description:\n%s\n", What.c_str(), Text.c_str());
  std::abort();
}

const zelcfg::Structure *StructureNamed(const zelcfg::Description &Source,
                                        const std::string &Name) {
  for (const auto &Each : Source.Structures) {
    if (Each->Name == Name) {
      return Each.get();
    }
  }
  return nullptr;
}

std::string KeyText(const zelcfg::Property &Declared) {
  return Declared.IsNamed ? "'" + Declared.Name + "'" : "#" + std::to_string(Declared.Id);
}

std::string DeviceText(const zelcfg::Device &Declared) {
  return Declared.IsNamed ? "'" + Declared.Name + "'" : zelcfg::Hex(Declared.Id);
}

// Every declared key of every device, looked up through the driver's code.
void CheckLookups(const zelcfg::CompiledDatabase &Db, const std::string &Text) {
  const uint8_t *BlobStart = Db.Blob.data();
  const uint8_t *BlobEnd = BlobStart + Db.Blob.size();
  for (const zelcfg::Device &Device : Db.Source.Devices) {
    PropertyHandle Handle = {};
    const ZelSysResult Found = Device.IsNamed
                                   ? PropertyGetHandleByName(&Db.Root, Device.Name.c_str(), &Handle)
                                   : PropertyGetHandle(&Db.Root, Device.Id, &Handle);
    if (Found != RES_OK) {
      Fail("no handle for declared device " + DeviceText(Device), Text);
    }
    for (const zelcfg::Property &Declared : Device.Properties) {
      PropertyValue Reported = {};
      const ZelSysResult Result =
          Declared.IsNamed
              ? PropertyGetValue(&Db.Root, &Handle, Declared.Name.c_str(), 0, &Reported)
              : PropertyGetValue(&Db.Root, &Handle, nullptr, Declared.Id, &Reported);
      if (Result != RES_OK) {
        Fail("declared key " + KeyText(Declared) + " of device " + DeviceText(Device) +
                 " not found (result " + std::to_string(Result) + ")",
             Text);
      }
      const void *Structure =
          Declared.Type == ENTRY_STRUCT ? StructureNamed(Db.Source, Declared.Text) : nullptr;
      if (const char *Problem =
              zelcfg::CompareWithDeclared(Declared, Reported, BlobStart, BlobEnd, Structure)) {
        Fail(std::string(Problem) + ": key " + KeyText(Declared) + " of device " +
                 DeviceText(Device),
             Text);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  zelcfg::Diagnostic Error;
  const auto Db = zelcfg::Compile(Text, "fuzz.yaml", &Error, FuzzOptions());
  if (Db == nullptr) {
    if (Error.Where.Line <= 0 || Error.Message.empty()) {
      Fail("an error without a line number or a message: " + Error.Format(), Text);
    }
    return 0;
  }
  CheckLookups(*Db, Text);
  // The readers' views: every device lists, every key reads, the header
  // declares every device constant.
  const std::string Header = zelcfg::EmitHeader(*Db, "fuzz.yaml", "FUZZ_H_");
  for (const zelcfg::Device &Device : Db->Source.Devices) {
    const std::string Name = Device.IsNamed ? Device.Name : std::to_string(Device.Id);
    std::string Listed;
    if (zelcfg::ListProperties(*Db, Name, &Listed) != RES_OK) {
      Fail("device " + DeviceText(Device) + " does not list: " + Listed, Text);
    }
    for (const zelcfg::Property &Declared : Device.Properties) {
      const std::string Key = Declared.IsNamed ? Declared.Name : "#" + std::to_string(Declared.Id);
      std::string Told;
      if (zelcfg::DescribeValue(*Db, Name, Key, &Told) != RES_OK) {
        Fail("get of key " + KeyText(Declared) + " fails: " + Told, Text);
      }
    }
    const std::string Constant = zelcfg::DeviceConstant(Device);
    if (!Constant.empty() && Header.find("#define " + Constant + " ") == std::string::npos) {
      Fail("the header lacks " + Constant, Text);
    }
  }

  const std::string Dumped = zelcfg::DumpDescription(*Db);
  zelcfg::Diagnostic DumpError;
  // The dump counts what its source counted (aliases expanded either
  // way), so it compiles under the same limits.
  const auto Again = zelcfg::Compile(Dumped, "dump.yaml", &DumpError, FuzzOptions());
  if (Again == nullptr) {
    Fail("the dump does not compile: " + DumpError.Format() + "\n--- dump:\n" + Dumped, Text);
  }
  if (Again->Blob != Db->Blob) {
    Fail("the dump compiles to another blob\n--- dump:\n" + Dumped, Text);
  }
  if (zelcfg::EmitCpp(*Again, "fuzz.yaml") != zelcfg::EmitCpp(*Db, "fuzz.yaml")) {
    Fail("the dump compiles to another C++ source\n--- dump:\n" + Dumped, Text);
  }

  // Device-tree source: the text, or the reason why not; the same for the
  // dump's database.
  std::string Dts;
  std::string DumpDts;
  zelcfg::Diagnostic DtsError;
  const bool Written = zelcfg::EmitDts(*Db, "fuzz.yaml", &Dts, &DtsError);
  if (!Written && DtsError.Message.empty()) {
    Fail("device-tree output refused without a reason", Text);
  }
  if (Written != zelcfg::EmitDts(*Again, "fuzz.yaml", &DumpDts, &DtsError) || Dts != DumpDts) {
    Fail("the dump's database gives other device-tree output\n--- dump:\n" + Dumped, Text);
  }
  return 0;
}
