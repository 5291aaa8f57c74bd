# The qemu-virt board's device drivers (target tree only): one UEFI
# boot-service driver image each, built from C on the kit's hardware layer
# (ZelSys::hw) by zelsys_add_driver() as a driver project outside the tree
# builds them, and
# the client that boots them in QEMU (VirtClient.efi). Included from the top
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

# The boot's client: the QEMU client's platform pieces (serial capture,
# loader block, shared memory, loading, checks and output) with a main of
# its own that loads ZelSys and the three drivers and checks the devices.
set(ZELSYS_VIRT_CLIENT_PLATFORM
    ${CMAKE_SOURCE_DIR}/qemu/client_checks.c
    ${CMAKE_SOURCE_DIR}/qemu/client_console.c
    ${CMAKE_SOURCE_DIR}/qemu/client_hob.c
    ${CMAKE_SOURCE_DIR}/kit/run/hob_list.c
    ${CMAKE_SOURCE_DIR}/qemu/client_loading.c
    ${CMAKE_SOURCE_DIR}/qemu/client_serial.c
    ${CMAKE_SOURCE_DIR}/qemu/client_shared_memory.c)
add_executable(zelsys_virt_client_efi ${ZELSYS_VIRT_DIR}/client/virt_client.c
                                      ${ZELSYS_VIRT_CLIENT_PLATFORM})
set_target_properties(zelsys_virt_client_efi PROPERTIES OUTPUT_NAME VirtClient SUFFIX .efi)
target_include_directories(zelsys_virt_client_efi PRIVATE ${CMAKE_SOURCE_DIR}/qemu ${CMAKE_SOURCE_DIR}/kit/run
                           ${ZELSYS_VIRT_DIR}/pl031 ${ZELSYS_VIRT_DIR}/fw_cfg
                           ${ZELSYS_VIRT_DIR}/virtio_console)
target_link_libraries(zelsys_virt_client_efi PRIVATE zelsys_api zelsys_target_config
                                                     zelsys_crt)
target_compile_options(zelsys_virt_client_efi PRIVATE ${ZELSYS_WARNINGS})
target_link_options(zelsys_virt_client_efi PRIVATE /subsystem:efi_application /entry:efi_main)
