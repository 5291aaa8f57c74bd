# The sample device driver, SampleDriver.efi (target tree only): a UEFI
# boot-service driver image of its own, built from C against the public
# headers alone (include/, this folder and the generated target_config.h).
# It links nothing of ZelSys: it reaches ZelSys through its protocol.
add_executable(zelsys_sample_efi ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c)
set_target_properties(zelsys_sample_efi PROPERTIES OUTPUT_NAME SampleDriver SUFFIX .efi)
target_include_directories(zelsys_sample_efi PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelsys_sample_efi PRIVATE zelsys_api zelsys_target_config zelsys_crt)
target_compile_options(zelsys_sample_efi PRIVATE ${ZELSYS_WARNINGS})
target_link_options(zelsys_sample_efi PRIVATE /subsystem:efi_boot_service_driver
                    /entry:SampleDriverEntry)
