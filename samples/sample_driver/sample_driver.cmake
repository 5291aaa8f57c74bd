# The sample device driver, SampleDriver.efi (target tree only): a UEFI
# boot-service driver image of its own, built from C against the public
# headers alone (include/, this folder and the generated target_config.h),
# by zelsys_add_driver() as a driver project outside this tree builds its
# image (docs/driver-guide.md, "Building the image"). It links nothing of
# ZelSys: it reaches ZelSys through its protocol.
zelsys_add_driver(zelsys_sample_efi SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c
                  ENTRY SampleDriverEntry OUTPUT_NAME SampleDriver)
target_include_directories(zelsys_sample_efi PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(zelsys_sample_efi PRIVATE ${ZELSYS_WARNINGS})
# The same driver as a debug build would make it (CMAKE_BUILD_TYPE=Debug:
# the kit's ZELSYS_DRIVER_DEBUG_OPTIONS), for the debugging session of the
# driver guide (zelsys_run_gdb): SampleDriverDebug.efi and its twin.
zelsys_add_driver(zelsys_sample_debug_efi SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c
                  ENTRY SampleDriverEntry OUTPUT_NAME SampleDriverDebug)
target_include_directories(zelsys_sample_debug_efi PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(zelsys_sample_debug_efi PRIVATE ${ZELSYS_WARNINGS}
                                                       ${ZELSYS_DRIVER_DEBUG_OPTIONS})
