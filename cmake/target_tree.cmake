# The target tree: the same layers built with kit/cmake/aarch64-uefi.toolchain.cmake
# as an external project of the host tree, which hands it the generated
# configuration database and its C header. Its compile_commands.json (target
# backend, QEMU client) is build/target/compile_commands.json.
include(ExternalProject)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(ZELSYS_TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target)
set(ZELSYS_EFI_IMAGE ${CMAKE_BINARY_DIR}/ZelSys.efi)
set(ZELSYS_CLIENT_IMAGE ${CMAKE_BINARY_DIR}/ZelSysClient.efi)
# The routines the compiler may call on its own, which the installed
# package hands to driver images (kit/cmake/ZelSysDriver.cmake).
set(ZELSYS_CRT_LIBRARY ${ZELSYS_TARGET_BINARY_DIR}/platform/libzelsys_crt.a)
# Every layer of ZelSys, the same for every board (lib/aarch64-uefi/libzelsys.a
# in the package); ZelSys.efi is the board's database linked with it.
set(ZELSYS_LAYERS_LIBRARY ${ZELSYS_TARGET_BINARY_DIR}/libzelsys.a)
# The hardware layer for driver images (ZelSys::hw in the package).
set(ZELSYS_HW_LIBRARY ${ZELSYS_TARGET_BINARY_DIR}/kit/hw/libzelsys_hw.a)
# The sample driver drives devices of boards/target.yaml: built for it only.
set(ZELSYS_SAMPLE_IMAGE)
if(ZELSYS_DEFAULT_BOARD)
  set(ZELSYS_SAMPLE_IMAGE ${CMAKE_BINARY_DIR}/SampleDriver.efi)
endif()
# The qemu-virt board's drivers and their client (samples/virt/).
set(ZELSYS_VIRT_IMAGES)
if(ZELSYS_BOARD_QEMU_VIRT)
  foreach(image Pl031Driver FwCfgDriver VirtioConsoleDriver VirtioRngDriver VirtProbe)
    list(APPEND ZELSYS_VIRT_IMAGES ${CMAKE_BINARY_DIR}/${image}.efi)
  endforeach()
endif()

# zelsys-run's images (kit/run/run_images.cmake).
set(ZELSYS_RUN_BYPRODUCTS)
foreach(image ZelSysRunPlatform ZelSysRunApp RunFaultEntry RunFaultAssert RunFaultException
              RunFaultSpin)
  list(APPEND ZELSYS_RUN_BYPRODUCTS ${CMAKE_BINARY_DIR}/${image}.efi)
endforeach()

ExternalProject_Add(zelsys_target
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${ZELSYS_TARGET_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -Wno-dev
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/kit/cmake/aarch64-uefi.toolchain.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DZELSYS_CONFIG_SOURCE=${ZELSYS_CONFIG_SOURCE}
    -DZELSYS_DEFAULT_BOARD=${ZELSYS_DEFAULT_BOARD}
    -DZELSYS_BOARD_QEMU_VIRT=${ZELSYS_BOARD_QEMU_VIRT}
    -DZELSYS_BOARD_SETTINGS_SOURCE=${ZELSYS_BOARD_SETTINGS_SOURCE}
    -DZELSYS_PREBUILT=${ZELSYS_PREBUILT}
    -DZELSYS_CONFIG_INCLUDE_DIR=${ZELSYS_CONFIG_INCLUDE_DIR}
    -DZELSYS_IMAGE_DIR=${CMAKE_BINARY_DIR}
    -DPython3_EXECUTABLE=${Python3_EXECUTABLE}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ZELSYS_EFI_IMAGE} ${ZELSYS_EFI_IMAGE}.debug
                   ${ZELSYS_CLIENT_IMAGE} ${ZELSYS_SAMPLE_IMAGE}
                   ${ZELSYS_LAYERS_LIBRARY} ${ZELSYS_CRT_LIBRARY} ${ZELSYS_HW_LIBRARY}
                   ${ZELSYS_RUN_BYPRODUCTS}
                   ${ZELSYS_VIRT_IMAGES}
  DEPENDS zelsys_config_generated
  USES_TERMINAL_BUILD ON)

# The image targets by their names in this tree.
add_custom_target(zelsys_efi DEPENDS zelsys_target)
add_custom_target(zelsys_client_efi DEPENDS zelsys_target)
add_custom_target(zelsys_sample_efi DEPENDS zelsys_target)

# The image ships without DWARF; ZelSys.efi.debug beside it has the same
# sections at the same addresses, and the DWARF.
add_test(NAME pe_image_header
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${ZELSYS_EFI_IMAGE} --subsystem 11 --debug-twin ${ZELSYS_EFI_IMAGE}.debug)
# The budget is a test: 128 KiB for the image, 24 KiB for its code.
add_test(NAME pe_image_budget
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${ZELSYS_EFI_IMAGE} --subsystem 11 --max-image 131072 --max-code 24576)
# The image's machine code: a single-attempt lock try, and barriers after
# every cache maintenance instruction.
add_test(NAME image_code_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/image_check.py
                 ${ZELSYS_EFI_IMAGE})
# An edited header rebuilds the target objects that include it: a target
# tree over a scratch copy of the sources, the headers edited there.
if(CMAKE_GENERATOR STREQUAL "Ninja")
  add_test(NAME target_header_deps
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/target_deps_check.py
                   --source ${CMAKE_SOURCE_DIR} --work-dir ${CMAKE_BINARY_DIR}/target-deps-check
                   --config-source ${ZELSYS_CONFIG_SOURCE}
                   --config-include-dir ${ZELSYS_CONFIG_INCLUDE_DIR}
                   --board-settings ${ZELSYS_BOARD_SETTINGS_SOURCE}
                   --default-board $<IF:$<BOOL:${ZELSYS_DEFAULT_BOARD}>,ON,OFF>
                   --cmake ${CMAKE_COMMAND} --ninja ${CMAKE_MAKE_PROGRAM} --jobs 2)
  # The longest tests start first, beside the short ones (ctest -j).
  set_tests_properties(target_header_deps PROPERTIES TIMEOUT 300 COST 100)
endif()
if(ZELSYS_DEFAULT_BOARD)
  include(samples/sample_driver/sample_checks.cmake)
  # The size and sections docs/performance.md quotes are the image's.
  add_test(NAME docs_image_figures
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                   ${ZELSYS_EFI_IMAGE} --subsystem 11 --doc ${CMAKE_SOURCE_DIR}/docs/performance.md)
endif()
include(qemu/qemu.cmake)
set_tests_properties(qemu_boot PROPERTIES COST 90)
include(kit/run/run.cmake)
if(ZELSYS_BOARD_QEMU_VIRT)
  include(samples/virt/virt_checks.cmake)
endif()
