// Host build only: what the simulated platform and the tests may see of the
// debug layer beyond its interface. The target build has none of it.
#ifndef ZELSYS_DIAG_DEBUG_HOST_H_
#define ZELSYS_DIAG_DEBUG_HOST_H_

#include <stdint.h>

#ifndef ZELSYS_HOST
#error "diag/debug_host.h belongs to the host build"
#endif

// While DebugPrint's serial write of a line is in progress: that line's
// level. 0 for every other write (the assertion path's).
uint64_t DebugWriteLevel();

// Back to the load-time state: no serial port, no status-code function, no
// assertion being reported.
void DebugResetForHost();

#endif  // ZELSYS_DIAG_DEBUG_HOST_H_
