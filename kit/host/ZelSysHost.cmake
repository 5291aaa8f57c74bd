# The driver kit's host tests: ZelSys::zelsys_host, ZelSys running on a
# simulated UEFI platform with this package's board database
# (zelsys_host/zelsys_host.h), and zelsys_add_driver_test. Included by
# ZelSysConfig.cmake in a host (non-cross) configuration, and by the ZelSys
# tree itself for its sample's tests.
#
#   zelsys_add_driver_test(<name>
#     SOURCES <test sources>            the test: C, or C++ with GTEST
#     DRIVER_SOURCES <driver sources>   the driver's own C sources
#     [ENTRY <entry point>]             the driver's entry point symbol
#     [INCLUDE_DIRECTORIES <dirs>]      for the driver and the test
#     [LIBRARIES <libs>]                more for the test
#     [GTEST]                           link GoogleTest with its main and
#                                       register each test with CTest
#     [TEST_PREFIX <prefix>])           before each GoogleTest's name
#
# The driver sources become a shared module, <name>_driver, linked against
# nothing of ZelSys but the hardware layer's host library
# (ZelSys::zelsys_hw_host, zelsys_hw/*.h) and the kit's firmware calls
# compiled in (ZelSys::firmware, zelsys_fw/*.h, whose headers the test
# sees too): it reaches ZelSys through the system table and the protocol,
# as in firmware, and its registers through the layer, whose device models
# (zelsys_hw/host_model.h) the test maps. Test and module share that one
# library, so nothing needs exporting. The test gets its path as
# ZELSYS_HOST_DRIVER_MODULE
# and the entry point's name as ZELSYS_HOST_DRIVER_ENTRY, for
# zelsys_host_load_driver(); without GTEST, the test is one CTest test whose
# exit status is its result (zelsys_host_report()).
if(NOT TARGET ZelSys::zelsys_host)
  include(${CMAKE_CURRENT_LIST_DIR}/ZelSysHostTargets.cmake)
  # The board's database and settings: the package's board
  # (ZelSys::zelsys_board), or a project's own board library when it has one
  # named zelsys_board (a board's tree built on this package).
  if(TARGET zelsys_board)
    set_property(TARGET ZelSys::zelsys_host APPEND PROPERTY INTERFACE_LINK_LIBRARIES zelsys_board)
  else()
    set_property(TARGET ZelSys::zelsys_host APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                                                            ZelSys::zelsys_board)
  endif()
endif()

function(zelsys_add_driver_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GTEST" "ENTRY;TEST_PREFIX"
                        "SOURCES;DRIVER_SOURCES;INCLUDE_DIRECTORIES;LIBRARIES")
  if(NOT ARG_SOURCES OR NOT ARG_DRIVER_SOURCES)
    message(FATAL_ERROR "zelsys_add_driver_test(${NAME}): give SOURCES (the test) and "
                        "DRIVER_SOURCES (the driver)")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelsys_add_driver_test(${NAME}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS}")
  endif()

  add_library(${NAME}_driver MODULE ${ARG_DRIVER_SOURCES})
  set_target_properties(${NAME}_driver PROPERTIES PREFIX "" C_STANDARD 11)
  target_include_directories(${NAME}_driver PRIVATE ${ARG_INCLUDE_DIRECTORIES})
  target_link_libraries(${NAME}_driver PRIVATE ZelSys::zelsys_host_headers ZelSys::zelsys_hw_host)
  if(TARGET ZelSys::firmware)
    target_link_libraries(${NAME}_driver PRIVATE ZelSys::firmware)
  endif()

  add_executable(${NAME} ${ARG_SOURCES})
  target_include_directories(${NAME} PRIVATE ${ARG_INCLUDE_DIRECTORIES})
  # The test sees the firmware calls' headers (their results), not their
  # code: the driver module has that.
  if(TARGET ZelSys::firmware)
    get_target_property(_zelsys_fw_includes ZelSys::firmware INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(${NAME} PRIVATE ${_zelsys_fw_includes})
  endif()
  target_link_libraries(${NAME} PRIVATE ZelSys::zelsys_host ZelSys::zelsys_hw_host ${ARG_LIBRARIES})
  target_compile_definitions(${NAME}
    PRIVATE ZELSYS_HOST_DRIVER_MODULE="$<TARGET_FILE:${NAME}_driver>")
  if(ARG_ENTRY)
    target_compile_definitions(${NAME} PRIVATE ZELSYS_HOST_DRIVER_ENTRY="${ARG_ENTRY}")
  endif()
  add_dependencies(${NAME} ${NAME}_driver)

  if(ARG_GTEST)
    if(NOT TARGET GTest::gtest_main)
      find_package(GTest REQUIRED)
    endif()
    target_link_libraries(${NAME} PRIVATE GTest::gtest GTest::gtest_main)
    include(GoogleTest)
    gtest_discover_tests(${NAME} TEST_PREFIX "${ARG_TEST_PREFIX}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  else()
    add_test(NAME ${NAME} COMMAND ${NAME})
    set_tests_properties(${NAME} PROPERTIES TIMEOUT 60)
  endif()
endfunction()
