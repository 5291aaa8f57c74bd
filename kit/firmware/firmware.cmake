# The kit's firmware calls (kit/firmware/): taking a device from the
# firmware's drivers (zelsys_fw/take_device.h), a driver's load options
# (zelsys_fw/load_options.h) and publishing protocols for the firmware on a
# handle of the driver's own (zelsys_fw/publish.h, block_io.h, rng.h). C11
# sources that every driver image and every driver's host module compiles
# with its own options (zelsys_add_driver, zelsys_add_driver_test link
# ZelSys::firmware).
# Included by the tree (both configurations) and, installed, by
# ZelSysConfig.cmake.
if(NOT TARGET ZelSys::firmware)
  if(ZELSYS_FIRMWARE_KIT_DIR)
    set(_zelsys_fw_dir ${ZELSYS_FIRMWARE_KIT_DIR})
  else()
    set(_zelsys_fw_dir ${CMAKE_CURRENT_LIST_DIR})
  endif()
  add_library(zelsys_firmware INTERFACE)
  target_sources(zelsys_firmware INTERFACE ${_zelsys_fw_dir}/take_device.c
                                           ${_zelsys_fw_dir}/load_options.c
                                           ${_zelsys_fw_dir}/publish.c ${_zelsys_fw_dir}/block_io.c
                                           ${_zelsys_fw_dir}/rng.c)
  target_include_directories(zelsys_firmware INTERFACE ${_zelsys_fw_dir}/include)
  add_library(ZelSys::firmware ALIAS zelsys_firmware)
  unset(_zelsys_fw_dir)
endif()
