# The virtio entropy driver (samples/virtio_rng/), a driver project of its
# own, built in this tree from its own CMakeLists.txt as against the
# installed package: find_package(ZelSys) finds a package in the build
# folder that hands it this tree's targets under the installed names
# (ZelSys::headers, ZelSys::crt, ZelSys::hw, zelsys_add_driver in the
# target tree; ZelSys::zelsys_host, ZelSys::hw, zelsys_add_driver_test in
# the host tree). Included by virt_drivers.cmake and virt_tests.cmake.
include(CMakePackageConfigHelpers)
set(ZELSYS_IN_TREE_PACKAGE ${CMAKE_BINARY_DIR}/zelsys-in-tree-package)
file(WRITE ${ZELSYS_IN_TREE_PACKAGE}/ZelSysConfig.cmake
     "# This tree's targets, already defined: nothing to import.\n"
     "set(ZELSYS_BOARD \"qemu-virt\")\n")
write_basic_package_version_file(${ZELSYS_IN_TREE_PACKAGE}/ZelSysConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
set(ZelSys_DIR ${ZELSYS_IN_TREE_PACKAGE} CACHE PATH "The in-tree package" FORCE)
add_subdirectory(${CMAKE_SOURCE_DIR}/samples/virtio_rng ${CMAKE_BINARY_DIR}/virtio_rng)
# The virtio block driver (samples/virtio_blk/), built the same way:
# VirtioBlkDriver.efi, and its host test (virt.virtio_blk.*).
add_subdirectory(${CMAKE_SOURCE_DIR}/samples/virtio_blk ${CMAKE_BINARY_DIR}/virtio_blk)
