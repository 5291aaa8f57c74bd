# Host tests of the qemu-virt board's drivers (host tree, qemu-virt board):
# each driver's C source with samples/virt/common, against device models
# (test/virt_hw_model.cpp) in place of the registers, and ZelSys started on
# the simulated platform through the driver kit's host library (kit/host),
# as a driver project's own tests use it. Included from the top CMakeLists.txt
# whenever the board is qemu-virt, ZELSYS_TESTS or not.
find_package(GTest REQUIRED)
include(GoogleTest)
set(ZELSYS_VIRT_DIR ${CMAKE_CURRENT_LIST_DIR})
# What every driver's test shares, built once: the device models and the
# drivers' common code.
add_library(virt_test_support STATIC ${ZELSYS_VIRT_DIR}/test/virt_hw_model.cpp
                                     ${ZELSYS_VIRT_DIR}/common/virt_driver.c)
target_include_directories(virt_test_support PUBLIC ${ZELSYS_VIRT_DIR}/common
                                                    ${ZELSYS_VIRT_DIR}/test)
target_link_libraries(virt_test_support PUBLIC zelsys_host GTest::gtest)
target_compile_options(virt_test_support PRIVATE ${ZELSYS_WARNINGS})
function(zelsys_virt_driver_test name dir)
  add_executable(${name} ${ZELSYS_VIRT_DIR}/${dir}/${dir}_driver_test.cpp
                         ${ZELSYS_VIRT_DIR}/${dir}/${dir}_driver.c)
  target_include_directories(${name} PRIVATE ${ZELSYS_VIRT_DIR}/${dir})
  target_link_libraries(${name} PRIVATE virt_test_support GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${ZELSYS_WARNINGS})
  gtest_discover_tests(${name} TEST_PREFIX "virt." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
endfunction()
zelsys_virt_driver_test(virt_pl031_test pl031)
zelsys_virt_driver_test(virt_fw_cfg_test fw_cfg)
zelsys_virt_driver_test(virt_virtio_console_test virtio_console)
