# Host tests of the qemu-virt board's drivers (host tree, qemu-virt board):
# each driver's C sources built as a module by the kit's
# zelsys_add_driver_test, as a driver project's own tests build theirs,
# loaded into ZelSys on the simulated platform, its registers reaching
# device models through the hardware layer's host library. Included from the
# top CMakeLists.txt whenever the board is qemu-virt, ZELSYS_TESTS or not.
find_package(GTest REQUIRED)
set(ZELSYS_VIRT_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zelsys_virt_driver_test name dir entry)
  zelsys_add_driver_test(${name} GTEST TEST_PREFIX "virt."
    SOURCES ${ZELSYS_VIRT_DIR}/${dir}/${dir}_driver_test.cpp
    DRIVER_SOURCES ${ZELSYS_VIRT_DIR}/${dir}/${dir}_driver.c
    ENTRY ${entry}
    INCLUDE_DIRECTORIES ${ZELSYS_VIRT_DIR}/${dir} ${ZELSYS_VIRT_DIR}/test)
  target_compile_options(${name} PRIVATE ${ZELSYS_WARNINGS})
  target_compile_options(${name}_driver PRIVATE ${ZELSYS_WARNINGS})
endfunction()
zelsys_virt_driver_test(virt_pl031_test pl031 Pl031DriverEntry)
zelsys_virt_driver_test(virt_fw_cfg_test fw_cfg FwCfgDriverEntry)
zelsys_virt_driver_test(virt_virtio_console_test virtio_console VirtioConsoleDriverEntry)

# The virtio entropy driver's host test (test prefix virt.virtio_rng.).
include(${ZELSYS_VIRT_DIR}/virtio_rng.cmake)

# A few faults planted in the drivers and the layer, one at a time, each
# caught by the tests above (samples/virt/test/planted_faults.py --quick).
# It rebuilds the other tests' binaries, so it runs alone.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME virt.planted_faults
         COMMAND ${Python3_EXECUTABLE} ${ZELSYS_VIRT_DIR}/test/planted_faults.py ${CMAKE_BINARY_DIR}
                 --quick)
set_tests_properties(virt.planted_faults PROPERTIES RUN_SERIAL ON TIMEOUT 900)
