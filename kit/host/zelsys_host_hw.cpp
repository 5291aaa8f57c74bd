// Binds the hardware layer's host backend (libzelsys_hw_host) to this
// library's counter and cache line, so that a driver's counter reads and
// DMA line size are the simulated processor's.
#include "zelsys_host_hw.h"

#include "zelsys_host/zelsys_host.h"
#include "zelsys_hw/host_model.h"

void zelsys_host_bind_hw() {
  static const ZelHwHostClock kClock = {zelsys_host_read_counter, zelsys_host_counter_frequency,
                                        zelsys_host_set_cache_line};
  zelsys_hw_host_bind(&kClock);
}
