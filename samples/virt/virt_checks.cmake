# The qemu-virt board's drivers (host tree): their boot in QEMU with ground
# truth (run_virt.py) and their host tests. Included from
# cmake/target_tree.cmake when the board is qemu-virt.
set(ZELSYS_VIRT_RUN
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/samples/virt/run_virt.py
    --client ${CMAKE_BINARY_DIR}/VirtClient.efi
    --driver ${ZELSYS_EFI_IMAGE}
    --images ${CMAKE_BINARY_DIR}/Pl031Driver.efi ${CMAKE_BINARY_DIR}/FwCfgDriver.efi
             ${CMAKE_BINARY_DIR}/VirtioConsoleDriver.efi)
add_test(NAME qemu_virt_drivers
         COMMAND ${ZELSYS_VIRT_RUN} --workdir ${CMAKE_BINARY_DIR}/qemu-virt-drivers --timeout 120)
set_tests_properties(qemu_virt_drivers PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
add_custom_target(qemu_virt_demo
  COMMAND ${ZELSYS_VIRT_RUN} --demo --workdir ${CMAKE_BINARY_DIR}/qemu-virt-demo --timeout 120
  DEPENDS zelsys_target
  USES_TERMINAL
  VERBATIM)
foreach(image Pl031Driver FwCfgDriver VirtioConsoleDriver)
  add_test(NAME virt_${image}_image_header
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pe_check.py
                   ${CMAKE_BINARY_DIR}/${image}.efi --subsystem 11)
endforeach()
