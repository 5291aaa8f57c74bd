# The QEMU client, ZelSysClient.efi (target tree only): every qemu/client*.c
# and qemu/*.S, against the public headers alone (include/zelsys: the UEFI
# declarations, the platform interfaces it provides, the protocol); it
# links none of the driver: it reaches the driver through its protocol.
# Re-run cmake after adding a file.
file(GLOB ZELSYS_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/qemu/client*.c
     ${CMAKE_SOURCE_DIR}/qemu/*.S ${CMAKE_SOURCE_DIR}/kit/run/hob_list.c)
if(NOT ZELSYS_DEFAULT_BOARD)
  # The sample driver is built for boards/target.yaml's devices only.
  list(REMOVE_ITEM ZELSYS_CLIENT_SOURCES ${CMAKE_SOURCE_DIR}/qemu/client_sample.c)
endif()
add_executable(zelsys_client_efi ${ZELSYS_CLIENT_SOURCES})
set_target_properties(zelsys_client_efi PROPERTIES OUTPUT_NAME ZelSysClient SUFFIX .efi)
target_link_libraries(zelsys_client_efi PRIVATE zelsys_api zelsys_target_config
                                                zelsys_crt)
target_compile_options(zelsys_client_efi PRIVATE ${ZELSYS_WARNINGS})
target_link_options(zelsys_client_efi PRIVATE /subsystem:efi_application /entry:efi_main)
# The checks of boards/target.yaml's content run only on an image built
# from it (client_config.c; client_sample.c is built only for it).
target_compile_definitions(zelsys_client_efi
  PRIVATE ZELSYS_DEFAULT_BOARD=$<BOOL:${ZELSYS_DEFAULT_BOARD}>)
# The sample driver's records, which the client checks (qemu/client_sample.c).
target_include_directories(zelsys_client_efi PRIVATE ${CMAKE_SOURCE_DIR}/samples/sample_driver
                           ${CMAKE_SOURCE_DIR}/kit/run)
