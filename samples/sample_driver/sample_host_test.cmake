# The sample driver's host tests (host tree, boards/target.yaml's build):
# its own C sources against ZelSys on the simulated platform, through the
# driver kit's host library (kit/host), as a driver project outside this
# tree builds them against the installed package.
zelsys_add_driver_test(sample_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver_test.cpp
  DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}
  ENTRY SampleDriverEntry
  GTEST)
target_compile_options(sample_driver_test PRIVATE ${ZELSYS_WARNINGS})
target_compile_options(sample_driver_test_driver PRIVATE ${ZELSYS_WARNINGS})
# The same in plain C: the test's exit status is its result.
zelsys_add_driver_test(sample_driver_c_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver_c_test.c
  DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}
  ENTRY SampleDriverEntry)
target_compile_options(sample_driver_c_test PRIVATE ${ZELSYS_WARNINGS})
