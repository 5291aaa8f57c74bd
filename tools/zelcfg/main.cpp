// zelcfg: compiles the configuration description into the driver's
// constant database, dumps it back, lists it and looks single values up.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "zelcfg/database.h"
#include "zelcfg/import.h"
#include "zelcfg/text.h"

#ifndef ZELCFG_VERSION
#define ZELCFG_VERSION "unknown"
#endif

namespace {

struct CommandHelp {
  const char *Name;
  const char *Synopsis;
  const char *Text;
};

const CommandHelp COMMANDS[] = {
    {"compile", "zelcfg compile IN.yaml -o OUT.cpp [--blob OUT.bin] [--header OUT.h]",
     "Compiles the description into the C++ source of the constant database.\n"
     "  -o OUT.cpp      the C++ source (- for standard output)\n"
     "  --blob OUT.bin  also the raw bytes of the property blob\n"
     "  --header OUT.h  also a C header for drivers: the record types of the\n"
     "                  structures and a ZELSYS_DEVICE_... constant per device\n"
     "example:\n"
     "  zelcfg compile boards/target.yaml -o build/generated/target_config.cpp\n"},
    {"dump", "zelcfg dump IN.yaml [-o OUT.yaml]",
     "Prints the compiled database back as a description that compiles to the\n"
     "same bytes, with its layout in a comment.\n"
     "  -o OUT.yaml     write there instead of standard output\n"
     "example:\n"
     "  zelcfg dump boards/target.yaml | less\n"},
    {"dts", "zelcfg dts IN.yaml [-o OUT.dts]",
     "Writes the compiled database as device-tree source: a node per device,\n"
     "a property per entry.\n"
     "  -o OUT.dts      write there instead of standard output\n"
     "example:\n"
     "  zelcfg dts boards/target.yaml -o target.dts && dtc -I dts -O dtb -o target.dtb "
     "target.dts\n"},
    {"list", "zelcfg list IN.yaml [DEVICE]",
     "Without DEVICE: the devices, by ID or name, with their property counts.\n"
     "With DEVICE: its properties with their stored kind and value.\n"
     "example:\n"
     "  zelcfg list boards/target.yaml 0x02000021\n"},
    {"get", "zelcfg get [--raw] IN.yaml DEVICE KEY",
     "Looks one value up through the driver's lookup, with its fallback to the\n"
     "system list, and tells the stored kind, the value, the type and length a\n"
     "driver sees and, for a structure, its fields.\n"
     "  --raw           one line as the lookup reports it: type T, length L: value\n"
     "DEVICE is a device ID (decimal or 0x hexadecimal) or a device name; KEY\n"
     "is a property name or #N for the numeric property ID N (quote it for\n"
     "the shell: '#102').\n"
     "example:\n"
     "  zelcfg get boards/target.yaml /pmic/target '#102'\n"},
    {"import", "zelcfg import IN.dtb|IN.dts [--map MAP.yaml] [--overlay FILE.yaml] [-o OUT.yaml]",
     "Writes a board description from a device tree: a device per node, named\n"
     "by its path, properties typed by what they hold. What a description\n"
     "cannot hold is listed as a comment and a warning. A .dts goes through dtc.\n"
     "  --map MAP.yaml  device IDs and header symbols, the system list's\n"
     "                  properties and counter_frequency_hz\n"
     "  --overlay FILE.yaml  values the tree does not hold, per device by path\n"
     "                  (devices: [{path, properties: [[key, type, value]]}]);\n"
     "                  a key the node has replaces the tree's value\n"
     "  -o OUT.yaml     write there instead of standard output\n"
     "example:\n"
     "  zelcfg import virt.dtb --map boards/qemu-virt.map.yaml -o qemu-virt.yaml\n"},
    {"help", "zelcfg help [COMMAND]",
     "Prints the commands, or one command's options and an example.\n"
     "example:\n"
     "  zelcfg help get\n"},
};

void PrintOverview(std::ostream &Out) {
  Out << "zelcfg " << ZELCFG_VERSION
      << ": the configuration compiler of ZelSys.\n\n"
         "usage:\n";
  for (const CommandHelp &Each : COMMANDS) {
    Out << "  " << Each.Synopsis << "\n";
  }
  Out << "  zelcfg --help | -h | --version\n\n"
         "'zelcfg help COMMAND' shows a command's options and an example.\n"
         "Exit status: 0 done; 1 the description (or a device tree or map to\n"
         "import) has an error, a lookup fails or a name has no device-tree form;\n"
         "2 a usage or file error.\n";
}

const CommandHelp *FindCommand(const std::string &Name) {
  for (const CommandHelp &Each : COMMANDS) {
    if (Name == Each.Name) {
      return &Each;
    }
  }
  return nullptr;
}

int Usage(const std::string &Problem) {
  std::cerr << "zelcfg: " << zelcfg::Printable(Problem)
            << "\nRun 'zelcfg help' for the commands, 'zelcfg help COMMAND' for one.\n";
  return 2;
}

int FileError(const std::string &Problem) {
  std::cerr << "zelcfg: error: " << zelcfg::Printable(Problem) << "\n";
  return 2;
}

// Reads a regular file (or anything else that reads as a stream, such as
// a pipe), never a directory. False with *Problem set on failure.
bool ReadFile(const std::string &Path, std::string *Text, std::string *Problem) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    *Problem = "cannot read " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(Info.st_mode)) {
    *Problem = "cannot read " + Path + ": it is a directory";
    return false;
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Problem = "cannot read " + Path + ": " + std::strerror(errno);
    return false;
  }
  // Read into the string itself, sized for a regular file (a FIFO or a
  // file that grows is read to its end all the same).
  Text->assign(S_ISREG(Info.st_mode) ? static_cast<size_t>(Info.st_size) : 0, '\0');
  In.read(Text->data(), static_cast<std::streamsize>(Text->size()));
  Text->resize(static_cast<size_t>(In.gcount()));
  char Chunk[4096];
  while (In.read(Chunk, sizeof Chunk) || In.gcount() > 0) {
    Text->append(Chunk, static_cast<size_t>(In.gcount()));
  }
  if (In.bad()) {
    *Problem = "cannot read " + Path;
    return false;
  }
  return true;
}

bool WriteAll(int Descriptor, const std::string &Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t Written = write(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      return false;
    }
    Done += static_cast<size_t>(Written);
  }
  return true;
}

// Standard output as the process found it: closed at the start (the
// descriptor then holds /dev/full, so that no file the run opens takes its
// place and every write to it fails).
bool gStandardOutputClosed = false;

// Why standard output took no more: errno's reason, or that it is closed.
std::string StandardOutputProblem() {
  return std::string("cannot write to standard output: ") +
         (gStandardOutputClosed ? "it is closed" : std::strerror(errno));
}

// The temporary files that exist at this moment, so that a signal that
// ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes them. A run
// has at most three outputs.
constexpr size_t MAX_TEMPORARIES = 4;
std::atomic<char *> gTemporaries[MAX_TEMPORARIES];
const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

void RemoveTemporariesAndEnd(int Signal) {
  for (std::atomic<char *> &Each : gTemporaries) {
    char *Path = Each.exchange(nullptr);
    if (Path != nullptr) {
      (void)unlink(Path);
    }
  }
  // The handler was reset to the default action on entry: the process
  // ends of the signal, as it would have without the handler.
  (void)raise(Signal);
}

void InstallSignalHandlers() {
  for (int Signal : ENDING_SIGNALS) {
    struct sigaction Action = {};
    Action.sa_handler = RemoveTemporariesAndEnd;
    Action.sa_flags = SA_RESETHAND;
    (void)sigemptyset(&Action.sa_mask);
    struct sigaction Old = {};
    // A signal the caller ignores (nohup) stays ignored.
    if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler != SIG_IGN) {
      (void)sigaction(Signal, &Action, nullptr);
    }
  }
}

// Blocks the ending signals while it lives: a temporary file is created
// and registered, or every output renamed into place, as one step.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t Held;
    (void)sigemptyset(&Held);
    for (int Signal : ENDING_SIGNALS) {
      (void)sigaddset(&Held, Signal);
    }
    (void)sigprocmask(SIG_BLOCK, &Held, &Before);
  }
  ~SignalsHeld() { (void)sigprocmask(SIG_SETMASK, &Before, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t Before;
};

bool RegisterTemporary(const std::string &Path) {
  char *Copy = strdup(Path.c_str());
  for (std::atomic<char *> &Each : gTemporaries) {
    char *Expected = nullptr;
    if (Copy != nullptr && Each.compare_exchange_strong(Expected, Copy)) {
      return true;
    }
  }
  free(Copy);
  return false;
}

void ForgetTemporary(const std::string &Path) {
  for (std::atomic<char *> &Each : gTemporaries) {
    char *Registered = Each.load();
    if (Registered != nullptr && Path == Registered) {
      Each.store(nullptr);
      free(Registered);
    }
  }
}

// The outputs of one run, written only once every one of them is ready:
// a new path or a regular file gets a temporary file in its directory,
// renamed over it at the end; anything else that the path names (a
// symbolic link, a FIFO, a device) is written in place, so that a link
// keeps pointing where it did and a FIFO stays one; "-" is standard output.
// The temporaries are written first, then the outputs written in place
// and standard output; only when all of those succeeded are the
// temporaries renamed, so a failure anywhere (a full disk, a full device,
// a closed pipe, a signal) leaves every file that would be replaced as it
// was.
class Outputs {
 public:
  ~Outputs() {
    for (Pending &Each : Items) {
      RemoveTemporary(&Each);
      if (Each.Descriptor >= 0) {
        (void)close(Each.Descriptor);
      }
    }
  }
  void Add(const std::string &Path, std::string Data) {
    Pending Each;
    Each.Path = Path;
    Each.Data = std::move(Data);
    Items.push_back(std::move(Each));
  }

  // Writes everything; on failure *Problem says why, and no output that
  // existed before has been changed unless writing in place failed midway.
  bool Commit(std::string *Problem);

 private:
  struct Pending {
    std::string Path;
    std::string Data;
    std::string Temporary;  // renamed over Path
    int Descriptor = -1;    // written in place
  };
  bool Prepare(Pending *Each, std::string *Problem);
  static void RemoveTemporary(Pending *Each) {
    if (!Each->Temporary.empty()) {
      (void)unlink(Each->Temporary.c_str());
      ForgetTemporary(Each->Temporary);
      Each->Temporary.clear();
    }
  }
  std::vector<Pending> Items;
};

bool Outputs::Prepare(Pending *Each, std::string *Problem) {
  if (Each->Path == "-") {
    return true;
  }
  struct stat Info;
  const bool Exists = lstat(Each->Path.c_str(), &Info) == 0;
  if (!Exists && errno != ENOENT) {
    *Problem = "cannot write " + Each->Path + ": " + std::strerror(errno);
    return false;
  }
  if (Exists && !S_ISREG(Info.st_mode)) {
    // Opened now (a FIFO waits here for its reader), emptied only when
    // every output is ready.
    Each->Descriptor = open(Each->Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Each->Descriptor < 0) {
      *Problem = "cannot write " + Each->Path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::string Template = Each->Path + ".XXXXXX";
  int Descriptor = -1;
  {
    SignalsHeld Held;
    Descriptor = mkstemp(&Template[0]);
    if (Descriptor >= 0 && !RegisterTemporary(Template)) {
      (void)close(Descriptor);
      (void)unlink(Template.c_str());
      errno = ENOMEM;
      Descriptor = -1;
    }
  }
  if (Descriptor < 0) {
    *Problem = "cannot write " + Each->Path + ": " + std::strerror(errno);
    return false;
  }
  Each->Temporary = Template;
  // The mode of the file replaced, or what a new file would get.
  mode_t Mode = Exists ? (Info.st_mode & 07777) : 0;
  if (!Exists) {
    const mode_t Mask = umask(0);
    (void)umask(Mask);
    Mode = 0666 & ~Mask;
  }
  const bool Ok = fchmod(Descriptor, Mode) == 0 && WriteAll(Descriptor, Each->Data);
  const bool Closed = close(Descriptor) == 0;
  if (!Ok || !Closed) {
    *Problem = "cannot write " + Each->Path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Outputs::Commit(std::string *Problem) {
  for (Pending &Each : Items) {
    if (!Prepare(&Each, Problem)) {
      return false;
    }
  }
  // What cannot be taken back: outputs written in place, standard output.
  for (Pending &Each : Items) {
    if (Each.Descriptor >= 0) {
      struct stat Info;
      const bool Regular = fstat(Each.Descriptor, &Info) == 0 && S_ISREG(Info.st_mode);
      if ((Regular && ftruncate(Each.Descriptor, 0) != 0) ||
          !WriteAll(Each.Descriptor, Each.Data)) {
        *Problem = "cannot write " + Each.Path + ": " + std::strerror(errno);
        return false;
      }
      const int Descriptor = Each.Descriptor;
      Each.Descriptor = -1;
      if (close(Descriptor) != 0) {
        *Problem = "cannot write " + Each.Path + ": " + std::strerror(errno);
        return false;
      }
    } else if (Each.Path == "-") {
      std::cout << Each.Data;
      if (!std::cout.flush() || fflush(stdout) != 0) {
        *Problem = StandardOutputProblem();
        return false;
      }
    }
  }
  // Every output is ready: the temporaries take their places together.
  SignalsHeld Held;
  for (Pending &Each : Items) {
    if (!Each.Temporary.empty()) {
      if (rename(Each.Temporary.c_str(), Each.Path.c_str()) != 0) {
        *Problem = "cannot write " + Each.Path + ": " + std::strerror(errno);
        return false;
      }
      ForgetTemporary(Each.Temporary);
      Each.Temporary.clear();
    }
  }
  return true;
}

std::string BaseName(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Reads and compiles a description. On failure prints why and sets
// *Status: 2 for a file that cannot be read, 1 for a faulty description.
std::unique_ptr<zelcfg::CompiledDatabase> Load(const std::string &Path, int *Status) {
  std::string Text;
  std::string Problem;
  if (!ReadFile(Path, &Text, &Problem)) {
    *Status = FileError(Problem);
    return nullptr;
  }
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Text, Path, &Error);
  if (Db == nullptr) {
    std::cerr << Error.Format() << "\n";
    *Status = 1;
  }
  return Db;
}

// A device addressed by ID alone gets a header constant only from its
// symbol (one with a name as well is named after it): one without is named here, the run goes on.
// Device 0, the system list that every lookup falls back to, needs no constant.
void WarnOfDevicesWithoutConstant(const zelcfg::CompiledDatabase &Db, const std::string &Path) {
  for (const zelcfg::Device &Each : Db.Source.Devices) {
    if (!Each.HasName() && Each.Id != 0 && Each.Symbol.empty()) {
      std::cerr << zelcfg::Printable(Path) << ":" << Each.Where.Line << ":" << Each.Where.Column
                << ": warning: device " << zelcfg::DeviceIdText(Each.Id)
                << " has no 'symbol', so the header defines no constant for it\n";
    }
  }
}

int Finish(Outputs *Out) {
  std::string Problem;
  return Out->Commit(&Problem) ? 0 : FileError(Problem);
}

// A .dts compiled by dtc into a temporary blob; false with *Problem set
// (dtc's own messages go to standard error).
bool CompileDts(const std::string &Path, std::string *Blob, std::string *Problem) {
  char Template[] = "/tmp/zelcfg-import-XXXXXX";
  const int Descriptor = mkstemp(Template);
  if (Descriptor < 0) {
    *Problem = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  (void)close(Descriptor);
  std::vector<std::string> Words = {"dtc", "-q", "-I", "dts", "-O", "dtb", "-o", Template, Path};
  std::vector<char *> Argv;
  Argv.reserve(Words.size() + 1);
  for (std::string &Each : Words) {
    Argv.push_back(&Each[0]);
  }
  Argv.push_back(nullptr);
  pid_t Child = 0;
  int Status = 0;
  const int Spawned = posix_spawnp(&Child, "dtc", nullptr, nullptr, Argv.data(), environ);
  bool Ok = Spawned == 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) &&
            WEXITSTATUS(Status) == 0;
  if (Spawned != 0) {
    *Problem = "cannot run dtc for " + Path + ": " + std::strerror(Spawned) +
               " (install device-tree-compiler)";
  } else if (!Ok) {
    *Problem = "dtc could not compile " + Path;
  } else {
    Ok = ReadFile(Template, Blob, Problem);
  }
  (void)unlink(Template);
  return Ok;
}

int Import(const std::string &Input, const std::string &MapInput, const std::string &OverlayInput,
           const std::string &Output, Outputs *Out) {
  std::string Blob;
  std::string Map;
  std::string Overlay;
  std::string Problem;
  const bool IsSource = Input.size() > 4 && Input.compare(Input.size() - 4, 4, ".dts") == 0;
  if (!(IsSource ? CompileDts(Input, &Blob, &Problem) : ReadFile(Input, &Blob, &Problem)) ||
      (!MapInput.empty() && !ReadFile(MapInput, &Map, &Problem)) ||
      (!OverlayInput.empty() && !ReadFile(OverlayInput, &Overlay, &Problem))) {
    return FileError(Problem);
  }
  zelcfg::ImportResult Result;
  if (!zelcfg::ImportDeviceTree(Blob, BaseName(Input), Map, BaseName(MapInput), Overlay,
                                BaseName(OverlayInput), &Result, &Problem)) {
    std::cerr << "zelcfg: error: " << zelcfg::Printable(Problem) << "\n";
    return 1;
  }
  for (const std::string &Each : Result.Warnings) {
    std::cerr << "zelcfg: warning: " << Each << "\n";  // printable already
  }
  Out->Add(Output, Result.Description);
  return Finish(Out);
}

int Main(const std::vector<std::string> &Args) {
  if (Args.empty()) {
    return Usage("no command");
  }
  const std::string &Command = Args[0];
  if (Command == "--help" || Command == "-h") {
    PrintOverview(std::cout);
    return 0;
  }
  if (Command == "--version") {
    std::cout << "zelcfg " << ZELCFG_VERSION << "\n";
    return 0;
  }
  std::vector<std::string> Positional;
  std::string Output;
  std::string BlobOutput;
  std::string HeaderOutput;
  std::string MapInput;
  std::string OverlayInput;
  bool Raw = false;
  for (size_t Index = 1; Index < Args.size(); ++Index) {
    const std::string &Arg = Args[Index];
    if (Arg == "-o" || Arg == "--blob" || (Arg == "--header" && Command == "compile")) {
      if (Index + 1 == Args.size()) {
        return Usage(Arg + " needs a file name");
      }
      (Arg == "-o" ? Output : Arg == "--blob" ? BlobOutput : HeaderOutput) = Args[++Index];
    } else if ((Arg == "--map" || Arg == "--overlay") && Command == "import") {
      if (Index + 1 == Args.size()) {
        return Usage(Arg + " needs a file name");
      }
      (Arg == "--map" ? MapInput : OverlayInput) = Args[++Index];
    } else if (Arg == "--raw" && Command == "get") {
      Raw = true;
    } else if ((Arg == "--help" || Arg == "-h") && FindCommand(Command) != nullptr) {
      std::cout << "usage: " << FindCommand(Command)->Synopsis << "\n"
                << FindCommand(Command)->Text;
      return 0;
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      std::string Problem = "unknown option ";
      Problem += Arg;
      Problem += " for ";
      Problem += Command;
      return Usage(Problem);
    } else {
      Positional.push_back(Arg);
    }
  }

  int Status = 0;
  Outputs Out;
  if (Command == "help") {
    if (Positional.empty()) {
      PrintOverview(std::cout);
      return 0;
    }
    if (Positional.size() > 1) {
      return Usage("help takes one command, not " + std::to_string(Positional.size()) + " ('" +
                   Positional[0] + "', '" + Positional[1] + "'" +
                   (Positional.size() > 2 ? ", ..." : "") + ")");
    }
    const CommandHelp *Help = FindCommand(Positional[0]);
    if (Help == nullptr) {
      return Usage("no command '" + Positional[0] + "' to help with");
    }
    std::cout << "usage: " << Help->Synopsis << "\n" << Help->Text;
    return 0;
  }
  if (Command == "compile") {
    if (Positional.size() != 1 || Output.empty()) {
      return Usage("compile takes IN.yaml and -o OUT.cpp");
    }
    auto Db = Load(Positional[0], &Status);
    if (Db == nullptr) {
      return Status;
    }
    if (!HeaderOutput.empty()) {
      WarnOfDevicesWithoutConstant(*Db, Positional[0]);
    }
    Out.Add(Output, zelcfg::EmitCpp(*Db, BaseName(Positional[0])));
    if (!BlobOutput.empty()) {
      Out.Add(BlobOutput, std::string(Db->Blob.begin(), Db->Blob.end()));
    }
    if (!HeaderOutput.empty()) {
      std::string Guard = "ZELCFG_";
      for (char Each : BaseName(HeaderOutput == "-" ? std::string("config.h") : HeaderOutput)) {
        const bool Lower = Each >= 'a' && Each <= 'z';
        const bool Kept = Lower || (Each >= 'A' && Each <= 'Z') || (Each >= '0' && Each <= '9');
        Guard += Lower ? static_cast<char>(Each - 'a' + 'A') : (Kept ? Each : '_');
      }
      Out.Add(HeaderOutput, zelcfg::EmitHeader(*Db, BaseName(Positional[0]), Guard + "_"));
    }
    return Finish(&Out);
  }
  if (Command == "dump" || Command == "dts") {
    if (Positional.size() != 1 || !BlobOutput.empty()) {
      return Usage(Command + " takes IN.yaml and optionally -o OUT." +
                   (Command == "dump" ? "yaml" : "dts"));
    }
    auto Db = Load(Positional[0], &Status);
    if (Db == nullptr) {
      return Status;
    }
    std::string Text;
    if (Command == "dump") {
      Text = zelcfg::DumpDescription(*Db);
    } else {
      zelcfg::Diagnostic Error;
      Error.File = Positional[0];
      if (!zelcfg::EmitDts(*Db, BaseName(Positional[0]), &Text, &Error)) {
        std::cerr << Error.Format() << "\n";
        return 1;
      }
    }
    Out.Add(Output.empty() ? "-" : Output, Text);
    return Finish(&Out);
  }
  if (Command == "list") {
    if (Positional.empty() || Positional.size() > 2 || !Output.empty() || !BlobOutput.empty()) {
      return Usage("list takes IN.yaml and optionally DEVICE");
    }
    auto Db = Load(Positional[0], &Status);
    if (Db == nullptr) {
      return Status;
    }
    if (Positional.size() == 1) {
      std::cout << zelcfg::ListDevices(*Db);
      return 0;
    }
    std::string Text;
    if (zelcfg::ListProperties(*Db, Positional[1], &Text) != RES_OK) {
      std::cerr << "zelcfg: " << Text << "\n";
      return 1;
    }
    std::cout << Text;
    return 0;
  }
  if (Command == "get") {
    if (Positional.size() != 3 || !Output.empty() || !BlobOutput.empty()) {
      return Usage("get takes IN.yaml DEVICE KEY");
    }
    auto Db = Load(Positional[0], &Status);
    if (Db == nullptr) {
      return Status;
    }
    std::string Text;
    const ZelSysResult Result =
        Raw ? zelcfg::GetValue(*Db, Positional[1], Positional[2], &Text)
            : zelcfg::DescribeValue(*Db, Positional[1], Positional[2], &Text);
    if (Result != RES_OK) {
      std::cerr << "zelcfg: " << Text << "\n";
      return 1;
    }
    std::cout << Text << (Raw ? "\n" : "");
    return 0;
  }
  if (Command == "import") {
    if (Positional.size() != 1 || !BlobOutput.empty()) {
      return Usage(
          "import takes IN.dtb (or IN.dts) and optionally --map MAP.yaml, --overlay FILE.yaml, "
          "-o OUT.yaml");
    }
    return Import(Positional[0], MapInput, OverlayInput, Output.empty() ? "-" : Output, &Out);
  }
  return Usage("unknown command '" + Command + "'");
}

// A standard descriptor that is closed gets a stand-in, so that no file
// the run opens takes its number: standard input and error /dev/null,
// standard output /dev/full, on which every write fails.
void StandInForClosedDescriptors() {
  for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
    if (fcntl(Descriptor, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    gStandardOutputClosed = gStandardOutputClosed || Descriptor == STDOUT_FILENO;
    const int Opened = open(Descriptor == STDOUT_FILENO ? "/dev/full" : "/dev/null",
                            Descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (Opened >= 0 && Opened != Descriptor) {
      (void)dup2(Opened, Descriptor);
      (void)close(Opened);
    }
  }
}

// Status, or 2 when what the run wrote to standard output did not all
// reach it (a full device, a closed descriptor): a script must never read
// an empty answer with status 0.
int FinishStandardOutput(int Status) {
  const bool Flushed = static_cast<bool>(std::cout.flush());
  const bool Written = Flushed && fflush(stdout) == 0 && ferror(stdout) == 0;
  const std::string Problem = StandardOutputProblem();
  // Nothing was pending if the descriptor was closed all along.
  const bool Closed = fclose(stdout) == 0 || errno == EBADF;
  if (Written && Closed) {
    return Status;
  }
  if (Status == 0) {
    std::cerr << "zelcfg: error: " << (Written ? StandardOutputProblem() : Problem) << "\n";
    return 2;
  }
  return Status;
}

// One run reads, compiles and writes a description and ends: memory freed
// on the way is kept for what comes next instead of being handed back to
// the system and touched (faulted in) again.
void KeepFreedMemory() {
#ifdef __GLIBC__
  (void)mallopt(M_TRIM_THRESHOLD, 32 << 20);
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace

int main(int argc, char **argv) {
  KeepFreedMemory();
  StandInForClosedDescriptors();
  InstallSignalHandlers();
  std::vector<std::string> Args(argv + 1, argv + argc);
  return FinishStandardOutput(Main(Args));
}
