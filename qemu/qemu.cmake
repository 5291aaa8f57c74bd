# The QEMU client (ZelSysClient.efi), the boot test and the demo target.
# Included from the target-image block of the top CMakeLists, after the
# driver image.

# Every qemu/client*.c is part of the client: a new file of checks needs no
# change here (re-run cmake after adding one).
file(GLOB ZELSYS_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/qemu/client*.c)
zelsys_add_efi_image(zelsys_client_efi
  OUTPUT ${CMAKE_BINARY_DIR}/ZelSysClient.efi
  SUBSYSTEM efi_application
  ENTRY efi_main
  SOURCES ${ZELSYS_CLIENT_SOURCES} ${CMAKE_SOURCE_DIR}/qemu/smp_entry.S
          ${CMAKE_SOURCE_DIR}/platform/target/crt.cpp
  INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

add_test(NAME client_image_header
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${CMAKE_BINARY_DIR}/ZelSysClient.efi --subsystem 10)

set(ZELSYS_QEMU_RUN
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/qemu/run_qemu.py
    --client ${CMAKE_BINARY_DIR}/ZelSysClient.efi
    --driver ${CMAKE_BINARY_DIR}/ZelSys.efi)

# Boots the firmware, runs the client and passes only on its final
# "N passed, 0 failed" line. Exit code 77 (QEMU or the firmware missing)
# counts as skipped.
# The multi-processor run at its end takes about 8 s and stops by itself
# after 40 s at most, hence the longer limit.
add_test(NAME qemu_boot COMMAND ${ZELSYS_QEMU_RUN} --workdir ${CMAKE_BINARY_DIR}/qemu-test
                                --timeout 120)
set_tests_properties(qemu_boot PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)

# Readable run: cmake --build <build dir> --target qemu_demo
add_custom_target(qemu_demo
  COMMAND ${ZELSYS_QEMU_RUN} --demo --workdir ${CMAKE_BINARY_DIR}/qemu-demo --timeout 120
  DEPENDS zelsys_efi zelsys_client_efi
  USES_TERMINAL
  VERBATIM)
