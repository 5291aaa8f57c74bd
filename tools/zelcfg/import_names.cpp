// zelcfg import: the names import makes, of structures and of the
// header's device constants.
#include "import_importer.h"

#include <functional>
#include <set>
#include <string>

#include "zelcfg/text.h"

namespace zelcfg {
namespace dtimport {

// Upper-case letters and digits, '_' for anything else: "/intc@8000000"
// gives "INTC_8000000".
std::string UpperPath(const std::string &Path) {
  std::string Out;
  for (size_t Index = 1; Index < Path.size(); ++Index) {
    const char Each = Path[Index];
    if (Each >= 'a' && Each <= 'z') {
      Out += static_cast<char>(Each - 'a' + 'A');
    } else if ((Each >= 'A' && Each <= 'Z') || (Each >= '0' && Each <= '9')) {
      Out += Each;
    } else {
      Out += '_';
    }
  }
  return Out;
}

// "/intc@8000000/v2m@8020000" gives "intc_8000000_v2m_8020000".
std::string LowerPath(const std::string &Path) {
  std::string Out;
  for (size_t Index = 1; Index < Path.size(); ++Index) {
    const char Each = Path[Index];
    const bool Kept = (Each >= 'a' && Each <= 'z') || (Each >= 'A' && Each <= 'Z') ||
                      (Each >= '0' && Each <= '9');
    Out += Kept ? Each : '_';
  }
  if (Out.empty()) {
    return "root";
  }
  return (Out[0] >= '0' && Out[0] <= '9') || Out[0] == '_' ? "n" + Out : Out;
}

namespace {

// A name from Base that IsIdentifier accepts and Take claims: Base, else
// Base_2, Base_3, ... until one is free. A Base that no suffix makes an
// identifier (one that starts as the header's own names or a family's of
// the public header does, ZELSYS_ or DEVICE_) gets Lead in front first, so
// that every suffix gives an identifier and the search ends after as many
// steps as names are taken.
std::string UniqueIdentifier(std::string Base, const char *Lead,
                             const std::function<bool(const std::string &)> &Take) {
  if (!IsIdentifier(Base) && !IsIdentifier(Base + "_2")) {
    Base.insert(0, Lead);
    if (!IsIdentifier(Base + "_2")) {
      Base = Lead;  // no form of it is an identifier: the lead alone
    }
  }
  std::string Name = Base;
  for (size_t Suffix = 2; !IsIdentifier(Name) || !Take(Name); ++Suffix) {
    Name = Base + "_" + std::to_string(Suffix);
  }
  return Name;
}

}  // namespace

std::string Importer::NewStructureName(const std::string &Base) {
  return UniqueIdentifier(
      Base, "n", [this](const std::string &Name) { return StructureNames.insert(Name).second; });
}

// Header constants: a device named by its path gets a symbol when its
// path's constant is taken.
// Compared as the header writes them: upper case (a map's symbol
// uart_9000000 and the path /uart@9000000 make one constant).
void Importer::NameDevices() {
  std::set<std::string> Constants;
  const auto Upper = [](std::string Text) {
    for (char &Each : Text) {
      Each = Each >= 'a' && Each <= 'z' ? static_cast<char>(Each - 'a' + 'A') : Each;
    }
    return Text;
  };
  if (!SystemSymbol.empty()) {
    Constants.insert(Upper(SystemSymbol));
  }
  for (const DeviceOut &Each : Devices) {
    if (!Each.Symbol.empty()) {
      Constants.insert(Upper(Each.Symbol));
    }
  }
  for (DeviceOut &Each : Devices) {
    if (!Each.Symbol.empty() || Each.HasId) {
      continue;
    }
    const std::string &Path = Nodes[static_cast<size_t>(Each.Node)].Path;
    std::string Base = Path == "/" ? "ROOT" : UpperPath(Path);
    if (!Base.empty() && ((Base[0] >= '0' && Base[0] <= '9') || Base[0] == '_')) {
      Base.insert(0, "N");
    }
    if (Path != "/" && Constants.insert(Base).second) {
      continue;  // the constant made from the path is free
    }
    Each.Symbol = UniqueIdentifier(
        Base, "N", [&](const std::string &Name) { return Constants.insert(Upper(Name)).second; });
  }
}

}  // namespace dtimport
}  // namespace zelcfg
