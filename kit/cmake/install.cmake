# The installed package for driver projects (host tree):
#   cmake --install build --prefix <P>
# lays out
#   <P>/include/zelsys/*.h                     the public headers
#   <P>/include/<board header>                 the board's generated header
#   <P>/share/zelsys/ZelSys.efi                the image, built for the board
#   <P>/share/zelsys/ZelSys.efi.debug          its twin with DWARF (debugging)
#   <P>/share/zelsys/<board>.bin               the board's database blob
#   <P>/lib/aarch64-uefi/libzelsys.a           every layer of ZelSys, the same
#       for every board: a board's ZelSys.efi is its database linked with it
#   <P>/lib/libzelsys_board.a                  the board's database and
#       settings for host tests, beside lib/libzelsys_host.a (every layer and
#       the simulator, the same for every board)
#   <P>/lib/aarch64-uefi/libzelsys_crt.a       what the compiler may call
#   <P>/lib/aarch64-uefi/libzelsys_hw.a        the hardware layer (ZelSys::hw);
#       its headers <P>/include/zelsys_hw/ and its host backend
#       <P>/lib/libzelsys_hw_host.so come with the host library (kit/hw)
#   <P>/lib/cmake/ZelSys/ZelSysConfig.cmake    find_package(ZelSys), with
#       ZelSysConfigVersion.cmake, ZelSysDriver.cmake (zelsys_add_driver)
#       and aarch64-uefi.toolchain.cmake
#   <P>/bin/zelcfg                             the configuration compiler
#   <P>/bin/zelsys-board                       a new board's package from a
#       description, built by the board project <P>/share/zelsys/board/ and
#       <P>/lib/cmake/ZelSys/ZelSysBoard.cmake (kit/board/)
#   <P>/lib/libzelsys_dt_host.so               a board's tree or description read
#       from C on the host (<P>/include/zelcfg/host_database.h)
# Other parts add their own files (bin/zelsys-run and share/zelsys/machine.json,
# the host test library).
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
  # ZelSys.efi.debug: the same image with DWARF, for zelsys-run --gdb and
  # for naming faulting addresses; it is never booted.
  install(FILES ${ZELSYS_EFI_IMAGE} ${ZELSYS_EFI_IMAGE}.debug DESTINATION ${ZELSYS_INSTALL_DATA_DIR})
  install(FILES ${ZELSYS_LAYERS_LIBRARY} ${ZELSYS_CRT_LIBRARY} ${ZELSYS_HW_LIBRARY}
          DESTINATION ${ZELSYS_INSTALL_TARGET_LIB_DIR})
endif()
# A new board from the package alone: the board project, what it compiles
# the database against (the database's layout) and its command.
install(FILES ${CMAKE_SOURCE_DIR}/kit/board/CMakeLists.txt
              ${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysConfig.cmake.in
        DESTINATION ${ZELSYS_INSTALL_DATA_DIR}/board)
install(FILES ${CMAKE_SOURCE_DIR}/config/include/config/property_db.h
        DESTINATION ${ZELSYS_INSTALL_DATA_DIR}/board/include/config)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/kit/board/zelsys_board.sh DESTINATION ${ZELSYS_INSTALL_BIN_DIR}
        RENAME zelsys-board)
# zelcfg, for a board's bring-up from the package: import a machine's
# device tree, compile and inspect descriptions. A tree given another
# zelcfg (ZELSYS_ZELCFG) installs that one.
if(ZELSYS_ZELCFG)
  install(PROGRAMS ${ZELSYS_ZELCFG} DESTINATION ${ZELSYS_INSTALL_BIN_DIR})
else()
  install(TARGETS zelcfg DESTINATION ${ZELSYS_INSTALL_BIN_DIR})
endif()

# Everything the install copies, built, and nothing more: cmake --build
# <build> --target zelsys_install_parts && cmake --install <build> --prefix
# <P>. Of the target tree only the installed images (ZelSys.efi, the
# compiler's routines, zelsys-run's two images), not the test clients and
# planted-fault drivers; zelcfg only when the tree builds its own.
add_custom_target(zelsys_install_parts)
if(TARGET zelsys_target)
  ExternalProject_Add_StepTargets(zelsys_target configure)
  add_custom_target(zelsys_install_images
    COMMAND ${CMAKE_COMMAND} --build ${ZELSYS_TARGET_BINARY_DIR} --target zelsys_efi zelsys zelsys_crt zelsys_hw
            zelsys_run_platform_efi zelsys_run_app_efi
    DEPENDS zelsys_target-configure zelsys_config_generated
    USES_TERMINAL
    VERBATIM)
  add_dependencies(zelsys_install_parts zelsys_install_images)
endif()
add_dependencies(zelsys_install_parts zelsys_host zelsys_dt_host)
if(TARGET zelsys_hw_host)
  add_dependencies(zelsys_install_parts zelsys_hw_host)
endif()
if(NOT ZELSYS_ZELCFG)
  add_dependencies(zelsys_install_parts zelcfg)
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
              ${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysBoard.cmake
              ${CMAKE_SOURCE_DIR}/kit/cmake/board_settings.cpp.in
              ${CMAKE_SOURCE_DIR}/kit/cmake/aarch64-uefi.toolchain.cmake
        DESTINATION ${ZELSYS_INSTALL_CMAKE_DIR})
