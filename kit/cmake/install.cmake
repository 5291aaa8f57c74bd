# The installed package for driver projects (host tree):
#   cmake --install build --prefix <P>
# lays out
#   <P>/include/zelsys/*.h                     the public headers
#   <P>/include/<board header>                 the board's generated header
#   <P>/share/zelsys/ZelSys.efi                the image, built for the board
#   <P>/share/zelsys/<board>.bin               the board's database blob
#   <P>/lib/aarch64-uefi/libzelsys_crt.a       what the compiler may call
#   <P>/lib/cmake/ZelSys/ZelSysConfig.cmake    find_package(ZelSys), with
#       ZelSysConfigVersion.cmake, ZelSysDriver.cmake (zelsys_add_driver)
#       and aarch64-uefi.toolchain.cmake
# Other parts add their own files (bin/zelsys-run, the host test library).
include(CMakePackageConfigHelpers)

set(ZELSYS_INSTALL_INCLUDE_DIR include)
set(ZELSYS_INSTALL_DATA_DIR share/zelsys)
set(ZELSYS_INSTALL_BIN_DIR bin)
set(ZELSYS_INSTALL_TARGET_LIB_DIR lib/aarch64-uefi)
set(ZELSYS_INSTALL_CMAKE_DIR lib/cmake/ZelSys)
get_filename_component(ZELSYS_BOARD_HEADER_NAME ${ZELSYS_CONFIG_HEADER} NAME)

# include/zelsys/ as a folder, so that every public header travels.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zelsys DESTINATION ${ZELSYS_INSTALL_INCLUDE_DIR})
install(FILES ${ZELSYS_CONFIG_HEADER} DESTINATION ${ZELSYS_INSTALL_INCLUDE_DIR})
# The kit's firmware calls, as sources every driver compiles.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/firmware/ DESTINATION ${ZELSYS_INSTALL_DATA_DIR}/firmware
        PATTERN "*_test.cpp" EXCLUDE)
install(FILES ${ZELSYS_CONFIG_BLOB} DESTINATION ${ZELSYS_INSTALL_DATA_DIR}
        RENAME ${ZELSYS_BOARD}.bin)
if(ZELSYS_TARGET_IMAGE)
  install(FILES ${ZELSYS_EFI_IMAGE} DESTINATION ${ZELSYS_INSTALL_DATA_DIR})
  install(FILES ${ZELSYS_CRT_LIBRARY} DESTINATION ${ZELSYS_INSTALL_TARGET_LIB_DIR})
endif()

configure_package_config_file(
  ${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysConfig.cmake.in ${CMAKE_BINARY_DIR}/package-config/ZelSysConfig.cmake
  INSTALL_DESTINATION ${ZELSYS_INSTALL_CMAKE_DIR}
  PATH_VARS ZELSYS_INSTALL_INCLUDE_DIR ZELSYS_INSTALL_DATA_DIR ZELSYS_INSTALL_BIN_DIR
            ZELSYS_INSTALL_TARGET_LIB_DIR)
# One package serves the target build (AArch64) and the host build of a
# driver project: no pointer-size check.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package-config/ZelSysConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package-config/ZelSysConfig.cmake
              ${CMAKE_BINARY_DIR}/package-config/ZelSysConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysDriver.cmake
              ${CMAKE_SOURCE_DIR}/kit/cmake/aarch64-uefi.toolchain.cmake
        DESTINATION ${ZELSYS_INSTALL_CMAKE_DIR})
