# The qemu-virt board's device drivers (target tree only): one UEFI
# boot-service driver image each, built from C on the kit's hardware layer
# (ZelSys::hw) by zelsys_add_driver() as a driver project outside the tree
# builds them, and their client in the boot (VirtProbe.efi). Included from the top
# CMakeLists.txt when the board is boards/qemu-virt.yaml.
set(ZELSYS_VIRT_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zelsys_virt_driver target output entry)
  zelsys_add_driver(${target} SOURCES ${ARGN} ENTRY ${entry} OUTPUT_NAME ${output})
  target_link_libraries(${target} PRIVATE ZelSys::hw)
  target_compile_options(${target} PRIVATE ${ZELSYS_WARNINGS})
endfunction()

zelsys_virt_driver(zelsys_virt_pl031_efi Pl031Driver Pl031DriverEntry
                   ${ZELSYS_VIRT_DIR}/pl031/pl031_driver.c)
zelsys_virt_driver(zelsys_virt_fw_cfg_efi FwCfgDriver FwCfgDriverEntry
                   ${ZELSYS_VIRT_DIR}/fw_cfg/fw_cfg_driver.c)
zelsys_virt_driver(zelsys_virt_console_efi VirtioConsoleDriver VirtioConsoleDriverEntry
                   ${ZELSYS_VIRT_DIR}/virtio_console/virtio_console_driver.c)

# The drivers' client in their boot with zelsys-run: a driver image started
# after them that uses each device once and reports what it got
# (probe/virt_probe.c), for the check after the run.
zelsys_add_driver(zelsys_virt_probe_efi SOURCES ${ZELSYS_VIRT_DIR}/probe/virt_probe.c
                  ${CMAKE_SOURCE_DIR}/kit/run/run_text.c ENTRY VirtProbeEntry OUTPUT_NAME VirtProbe)
target_include_directories(zelsys_virt_probe_efi PRIVATE ${CMAKE_SOURCE_DIR}/kit/run
                           ${ZELSYS_VIRT_DIR}/pl031 ${ZELSYS_VIRT_DIR}/fw_cfg
                           ${ZELSYS_VIRT_DIR}/virtio_console ${CMAKE_SOURCE_DIR}/samples/virtio_blk)
target_compile_options(zelsys_virt_probe_efi PRIVATE ${ZELSYS_WARNINGS})

# A consumer of what the drivers publish for the firmware, as the
# firmware's own users are: UEFI protocols only, no ZelSys
# (serve_check/serve_check.c), started after the drivers.
zelsys_add_driver(zelsys_virt_serve_check_efi SOURCES ${ZELSYS_VIRT_DIR}/serve_check/serve_check.c
                  ENTRY ServeCheckEntry OUTPUT_NAME ServeCheck)
target_compile_options(zelsys_virt_serve_check_efi PRIVATE ${ZELSYS_WARNINGS})

# The virtio entropy driver: VirtioRngDriver.efi.
include(${ZELSYS_VIRT_DIR}/virtio_rng.cmake)
