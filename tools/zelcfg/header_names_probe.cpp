// For tools/zelcfg/header_names_check.py: reads lines "ROLE NAME" (ROLE one
// of type, field, symbol, property) and compiles, in process, the smallest
// description that uses NAME in that role; prints "accepted" or "refused "
// and the message, one line per input line.
#include <iostream>
#include <string>

#include "zelcfg/database.h"

namespace {

std::string Description(const std::string &Role, const std::string &Name) {
  const std::string Quoted = "\"" + Name + "\"";
  if (Role == "type") {
    return "types:\n  - name: " + Quoted + "\n    fields: [[Value, u32]]\ndevices:\n  - id: 0\n";
  }
  if (Role == "field") {
    return "types:\n  - name: Holder\n    fields: [[" + Quoted + ", u32]]\ndevices:\n  - id: 0\n";
  }
  if (Role == "symbol") {
    return "devices:\n  - id: 0\n    symbol: " + Quoted + "\n    properties: [[Value, u32, 1]]\n";
  }
  return "devices:\n  - id: 0\n    symbol: SYSTEM\n    properties: [[" + Quoted + ", u32, 1]]\n";
}

}  // namespace

int main() {
  std::string Role;
  std::string Name;
  while (std::cin >> Role >> Name) {
    zelcfg::Diagnostic Error;
    const auto Db = zelcfg::Compile(Description(Role, Name), "probe.yaml", &Error);
    if (Db != nullptr) {
      std::cout << "accepted\n";
    } else {
      std::cout << "refused " << Error.Message << "\n";
    }
  }
  return 0;
}
