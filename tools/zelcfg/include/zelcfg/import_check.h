// The oracle of zelcfg import, shared by its tests and its fuzzer: what
// import wrote compiles, and every property of the tree either reads back
// through the driver's lookup as libfdt reads it, or is named in a warning.
#ifndef ZELSYS_ZELCFG_IMPORT_CHECK_H_
#define ZELSYS_ZELCFG_IMPORT_CHECK_H_

#include <string>

#include "zelcfg/import.h"

namespace zelcfg {

// Empty when Result (imported from Blob without a map) holds the tree as
// it should; else the first difference found.
std::string CheckImport(const std::string &Blob, const ImportResult &Result);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_IMPORT_CHECK_H_
