# Checks of the sample driver (host tree): its image header, and that the
# driver guide quotes it faithfully (the self-test proves that a changed
# excerpt is caught). Included from cmake/target_tree.cmake.
add_test(NAME sample_image_header
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${ZELSYS_SAMPLE_IMAGE} --subsystem 11)
add_test(NAME driver_guide_excerpts
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_excerpts.py
                 --root ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/docs/driver-guide.md)
add_test(NAME driver_guide_excerpts_self_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_excerpts.py --self-test
                 --root ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/docs/driver-guide.md)
