// The host library's side of the hardware layer's host backend.
#ifndef ZELSYS_KIT_HOST_ZELSYS_HOST_HW_H_
#define ZELSYS_KIT_HOST_ZELSYS_HOST_HW_H_

// Hands the layer the simulated counter and cache line; runs whenever the
// platform is made.
void zelsys_host_bind_hw();

#endif  // ZELSYS_KIT_HOST_ZELSYS_HOST_HW_H_
