// zelcfg: compiles the configuration description into the driver's
// constant database, dumps it back and looks single values up.
#include <cstdio>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zelcfg/database.h"

namespace {

const char USAGE[] =
    "usage:\n"
    "  zelcfg compile IN.yaml -o OUT.cpp [--blob OUT.bin]\n"
    "  zelcfg dump IN.yaml [-o OUT.yaml]\n"
    "  zelcfg dts IN.yaml [-o OUT.dts]\n"
    "  zelcfg get IN.yaml DEVICE KEY\n"
    "DEVICE is a device ID (decimal or 0x hex) or a device name; KEY is a\n"
    "property name or #ID for a numeric property ID.\n";

int Usage(const std::string &Problem) {
  std::cerr << "zelcfg: " << Problem << "\n" << USAGE;
  return 2;
}

bool ReadFile(const std::string &Path, std::string *Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  *Text = Buffer.str();
  return !In.bad();
}

// Writes through a temporary file, so that a failed run leaves no
// partial output behind.
bool WriteFile(const std::string &Path, const std::string &Data) {
  const std::string Temporary = Path + ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
    if (!Out.flush()) {
      (void)std::remove(Temporary.c_str());
      return false;
    }
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    (void)std::remove(Temporary.c_str());
    return false;
  }
  return true;
}

// Writes Text to Path, or to standard output when Path is empty. Returns
// the exit status.
int Emit(const std::string &Path, const std::string &Text) {
  if (Path.empty()) {
    std::cout << Text;
    return std::cout.flush() ? 0 : 2;
  }
  if (!WriteFile(Path, Text)) {
    std::cerr << "zelcfg: cannot write " << Path << "\n";
    return 2;
  }
  return 0;
}

std::string BaseName(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::unique_ptr<zelcfg::CompiledDatabase> Load(const std::string &Path) {
  std::string Text;
  if (!ReadFile(Path, &Text)) {
    std::cerr << "zelcfg: cannot read " << Path << "\n";
    return nullptr;
  }
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Text, Path, &Error);
  if (Db == nullptr) {
    std::cerr << Error.Format() << "\n";
  }
  return Db;
}

int Main(const std::vector<std::string> &Args) {
  if (Args.empty()) {
    return Usage("no command");
  }
  const std::string &Command = Args[0];
  std::vector<std::string> Positional;
  std::string Output;
  std::string BlobOutput;
  for (size_t Index = 1; Index < Args.size(); ++Index) {
    const std::string &Arg = Args[Index];
    if (Arg == "-o" || Arg == "--blob") {
      if (Index + 1 == Args.size()) {
        return Usage(Arg + " needs a file name");
      }
      (Arg == "-o" ? Output : BlobOutput) = Args[++Index];
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      return Usage("unknown option " + Arg);
    } else {
      Positional.push_back(Arg);
    }
  }

  if (Command == "compile") {
    if (Positional.size() != 1 || Output.empty()) {
      return Usage("compile takes IN.yaml and -o OUT.cpp");
    }
    auto Db = Load(Positional[0]);
    if (Db == nullptr) {
      return 1;
    }
    const int Status = Emit(Output, zelcfg::EmitCpp(*Db, BaseName(Positional[0])));
    if (Status != 0 || BlobOutput.empty()) {
      return Status;
    }
    return Emit(BlobOutput, std::string(Db->Blob.begin(), Db->Blob.end()));
  }
  if (Command == "dump") {
    if (Positional.size() != 1 || !BlobOutput.empty()) {
      return Usage("dump takes IN.yaml and optionally -o OUT.yaml");
    }
    auto Db = Load(Positional[0]);
    if (Db == nullptr) {
      return 1;
    }
    return Emit(Output, zelcfg::DumpDescription(*Db));
  }
  if (Command == "dts") {
    if (Positional.size() != 1 || !BlobOutput.empty()) {
      return Usage("dts takes IN.yaml and optionally -o OUT.dts");
    }
    auto Db = Load(Positional[0]);
    if (Db == nullptr) {
      return 1;
    }
    std::string Text;
    zelcfg::Diagnostic Error;
    Error.File = Positional[0];
    if (!zelcfg::EmitDts(*Db, BaseName(Positional[0]), &Text, &Error)) {
      std::cerr << Error.Format() << "\n";
      return 1;
    }
    return Emit(Output, Text);
  }
  if (Command == "get") {
    if (Positional.size() != 3 || !Output.empty() || !BlobOutput.empty()) {
      return Usage("get takes IN.yaml DEVICE KEY");
    }
    auto Db = Load(Positional[0]);
    if (Db == nullptr) {
      return 1;
    }
    std::string Text;
    if (zelcfg::GetValue(*Db, Positional[1], Positional[2], &Text) != RES_OK) {
      std::cerr << "zelcfg: " << Text << "\n";
      return 1;
    }
    std::cout << Text << "\n";
    return 0;
  }
  return Usage("unknown command '" + Command + "'");
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  return Main(Args);
}
