// Fuzzes zelcfg import with device-tree blobs. Its oracle: a damaged blob
// is refused with a message that names it; what import accepts compiles,
// and every property of the tree reads back through the driver's lookup
// as libfdt reads it, or is named in a warning (import_check.h).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "zelcfg/import.h"
#include "zelcfg/import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Blob(reinterpret_cast<const char *>(Data), Size);
  zelcfg::ImportResult Result;
  std::string Problem;
  if (!zelcfg::ImportDeviceTree(Blob, "fuzz.dtb", "", "", &Result, &Problem)) {
    if (Problem.compare(0, 9, "fuzz.dtb:") != 0 &&
        Problem.find("does not compile") == std::string::npos) {
      (void)fprintf(stderr, "import_fuzz: a refusal that does not name the input: %s\n",
                    Problem.c_str());
      abort();
    }
    if (Problem.find("does not compile") != std::string::npos) {
      // Whatever import accepts, it must write as a description that compiles.
      (void)fprintf(stderr, "import_fuzz: %s\n", Problem.c_str());
      abort();
    }
    return 0;
  }
  const std::string Wrong = zelcfg::CheckImport(Blob, Result);
  if (!Wrong.empty()) {
    (void)fprintf(stderr, "import_fuzz: %s\n", Wrong.c_str());
    abort();
  }
  return 0;
}
