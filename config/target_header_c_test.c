/* The generated target_config.h compiled as strict C11 after the public
 * header, twice (its guard holds); the C++ side is target_header_test.cpp. */
#include "target_config.h"
#include "zelsys/zelsys.h"

/* A translation unit must declare something. */
typedef int TargetHeaderCompilesAsC;
