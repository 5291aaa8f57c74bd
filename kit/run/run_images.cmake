# zelsys-run's firmware images (target tree only): the platform driver that
# the boot manager starts first, the boot application that attaches and
# reports, and the planted-fault drivers of its tests. They use the public
# header and the public UEFI layouts, and link none of the
# driver. Included from CMakeLists.txt beside qemu/client.cmake.
set(ZELSYS_RUN_DIR ${CMAKE_SOURCE_DIR}/kit/run)

add_executable(zelsys_run_platform_efi ${ZELSYS_RUN_DIR}/run_platform.c ${ZELSYS_RUN_DIR}/hob_list.c
                                       ${ZELSYS_RUN_DIR}/run_text.c)
set_target_properties(zelsys_run_platform_efi PROPERTIES OUTPUT_NAME ZelSysRunPlatform SUFFIX .efi)
target_link_options(zelsys_run_platform_efi PRIVATE /subsystem:efi_boot_service_driver
                    /entry:RunPlatformEntry)

add_executable(zelsys_run_app_efi ${ZELSYS_RUN_DIR}/run_app.c ${ZELSYS_RUN_DIR}/run_text.c)
set_target_properties(zelsys_run_app_efi PROPERTIES OUTPUT_NAME ZelSysRunApp SUFFIX .efi)
target_link_options(zelsys_run_app_efi PRIVATE /subsystem:efi_application /entry:efi_main)

foreach(target zelsys_run_platform_efi zelsys_run_app_efi)
  target_link_libraries(${target} PRIVATE zelsys_api zelsys_crt)
  target_include_directories(${target} PRIVATE ${ZELSYS_RUN_DIR})
  target_compile_options(${target} PRIVATE ${ZELSYS_WARNINGS})
endforeach()

# One image per planted fault: RunFault<Kind>.efi.
foreach(fault Entry Assert Exception Spin)
  string(TOUPPER ${fault} kind)
  add_executable(zelsys_run_fault_${fault} ${ZELSYS_RUN_DIR}/fault_driver.c)
  set_target_properties(zelsys_run_fault_${fault} PROPERTIES OUTPUT_NAME RunFault${fault}
                                                             SUFFIX .efi)
  target_compile_definitions(zelsys_run_fault_${fault} PRIVATE RUN_FAULT=RUN_FAULT_${kind})
  target_link_libraries(zelsys_run_fault_${fault} PRIVATE zelsys_api zelsys_crt ZelSys::firmware)
  target_compile_options(zelsys_run_fault_${fault} PRIVATE ${ZELSYS_WARNINGS})
  target_link_options(zelsys_run_fault_${fault} PRIVATE /subsystem:efi_boot_service_driver
                      /entry:FaultDriverEntry)
endforeach()
