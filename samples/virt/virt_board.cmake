# Whether this build is for the qemu-virt board (boards/qemu-virt.yaml):
# its device drivers, their host tests and their boot are built only then.
# The host tree decides and hands the answer to the target tree.
file(REAL_PATH ${CMAKE_SOURCE_DIR}/boards/qemu-virt.yaml ZELSYS_QEMU_VIRT_REAL_PATH)
if(ZELSYS_BOARD_REAL_PATH STREQUAL ZELSYS_QEMU_VIRT_REAL_PATH)
  set(ZELSYS_BOARD_QEMU_VIRT ON)
else()
  set(ZELSYS_BOARD_QEMU_VIRT OFF)
endif()
