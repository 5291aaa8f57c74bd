# The boot test and the demo target over the two images (the target tree
# builds them; qemu/client.cmake builds the client). Included from
# cmake/target_tree.cmake.

add_test(NAME client_image_header
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                 ${ZELSYS_CLIENT_IMAGE} --subsystem 10)

set(ZELSYS_QEMU_RUN
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/qemu/run_qemu.py
    --client ${ZELSYS_CLIENT_IMAGE}
    --driver ${ZELSYS_EFI_IMAGE}
    --database ${ZELSYS_CONFIG_BLOB})
if(ZELSYS_SAMPLE_IMAGE)
  list(APPEND ZELSYS_QEMU_RUN --sample ${ZELSYS_SAMPLE_IMAGE})
endif()
# The qemu-virt board boots with the devices its description was imported
# with: its machine's options (boards/qemu-virt.machine.json, the machine
# zelsys-run boots; preset board-qemu-virt).
option(ZELSYS_QEMU_VIRT_DEVICES "Boot QEMU with the qemu-virt board's devices" OFF)
if(ZELSYS_QEMU_VIRT_DEVICES)
  list(APPEND ZELSYS_QEMU_RUN --machine-options ${CMAKE_SOURCE_DIR}/boards/qemu-virt.machine.json)
endif()

# Boots the firmware, runs the client and passes only on its final
# "N passed, 0 failed" line. Exit code 77 (QEMU or the firmware missing)
# counts as skipped.
# The multi-processor run at its end takes about 8 s and stops by itself
# after 40 s at most, hence the longer limit.
add_test(NAME qemu_boot COMMAND ${ZELSYS_QEMU_RUN} --workdir ${CMAKE_BINARY_DIR}/qemu-test
                                --timeout 120)
set_tests_properties(qemu_boot PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)

# The client's checks hold for the project's sample only: run_qemu.py
# refuses another driver as --sample, and --sample with a client of another
# board's build (which has no sample checks), before anything boots.
if(ZELSYS_SAMPLE_IMAGE)
  set(refused --sample ${ZELSYS_EFI_IMAGE})
  set(refusal "takes the project's sample only")
else()
  set(refused --sample)
  set(refusal "built for another board")
endif()
add_test(NAME qemu_sample_refused
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/kit/run/run_check.py --expect 4
                 --expect-line ${refusal} --
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/qemu/run_qemu.py
                 --client ${ZELSYS_CLIENT_IMAGE} --driver ${ZELSYS_EFI_IMAGE}
                 --workdir ${CMAKE_BINARY_DIR}/qemu-refused ${refused})

# Readable run: cmake --build <build dir> --target qemu_demo. It shows the
# image's size and sections once, then boots it.
add_custom_target(qemu_demo
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py ${ZELSYS_EFI_IMAGE}
          --subsystem 11 --show
  COMMAND ${ZELSYS_QEMU_RUN} --demo --workdir ${CMAKE_BINARY_DIR}/qemu-demo --timeout 120
  DEPENDS zelsys_target
  USES_TERMINAL
  VERBATIM)
