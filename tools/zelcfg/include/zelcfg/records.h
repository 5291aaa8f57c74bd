// The records of a structure as the emitted constant data lays them out
// (C's natural alignment), for reading a compiled database in memory on
// the host: what the structure table points at in the driver's image.
#ifndef ZELSYS_ZELCFG_RECORDS_H_
#define ZELSYS_ZELCFG_RECORDS_H_

#include <stdint.h>

#include <vector>

#include "zelcfg/database.h"

namespace zelcfg {

// The bytes of Each's records, an array's all-zero record included, and
// nothing after it. String fields point at the structure's own text (so
// Each must outlive the bytes); pointer and array fields are null, as
// import never writes them.
std::vector<uint8_t> RecordBytes(const Structure &Each);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_RECORDS_H_
