# The sample device driver: a UEFI boot-service driver image of its own,
# built from C against the public headers only (include/ and its own
# folder), and the check that the driver guide quotes it faithfully.
# Included from the target-image block of the top CMakeLists, before
# qemu/qemu.cmake, which puts the image on the QEMU boot volume.

zelsys_add_efi_image(zelsys_sample_efi
  OUTPUT ${CMAKE_BINARY_DIR}/SampleDriver.efi
  SUBSYSTEM efi_boot_service_driver
  ENTRY SampleDriverEntry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_driver.c
  INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
set(ZELSYS_SAMPLE_IMAGE ${CMAKE_BINARY_DIR}/SampleDriver.efi)

add_test(NAME sample_image_header
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${ZELSYS_SAMPLE_IMAGE} --subsystem 11)

# Every code block of the guide is an excerpt of the sample's source; the
# self-test proves that a changed excerpt is caught.
add_test(NAME driver_guide_excerpts
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_excerpts.py
                 --root ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/docs/driver-guide.md)
add_test(NAME driver_guide_excerpts_self_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_excerpts.py --self-test
                 --root ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/docs/driver-guide.md)
