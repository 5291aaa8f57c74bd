# A board's tree (ZELSYS_PREBUILT=<prefix>): the layers come built, from
# an installed package of ZelSys (any board's: they are the same for all),
# and this tree compiles only its board's data and drivers. The host tree
# takes the kit's host library (ZelSys::zelsys_host, ZelSys::zelsys_hw_host,
# zelsys_add_driver_test) and links its own board's database to it; the
# target tree (cmake/target_tree.cmake hands it ZELSYS_PREBUILT) links
# ZelSys.efi from its database and the package's lib/aarch64-uefi/libzelsys.a.
# Included by CMakeLists.txt in place of the layers' folders.
set(ZELSYS_PACKAGE_CONFIG ${ZELSYS_PREBUILT}/lib/cmake/ZelSys/ZelSysConfig.cmake)
if(NOT EXISTS ${ZELSYS_PACKAGE_CONFIG})
  message(FATAL_ERROR "ZELSYS_PREBUILT: no installed package of ZelSys at ${ZELSYS_PREBUILT} "
                      "(cmake --install <a built tree> --prefix <prefix>)")
endif()

# The board's header and, on the host, its database and settings.
add_library(zelsys_target_config INTERFACE)
target_include_directories(zelsys_target_config INTERFACE ${ZELSYS_CONFIG_INCLUDE_DIR})
target_link_libraries(zelsys_target_config INTERFACE zelsys_api)
if(TARGET zelsys_config_generated)
  add_dependencies(zelsys_target_config zelsys_config_generated)
endif()
add_library(ZelSys::headers ALIAS zelsys_target_config)
set(ZELSYS_DATABASE_INCLUDES ${ZELSYS_PREBUILT}/share/zelsys/board/include ${CMAKE_SOURCE_DIR}/include)
if(NOT ZELSYS_TARGET_TREE)
  zelsys_add_board_library(zelsys_board INCLUDE_DIRECTORIES ${ZELSYS_DATABASE_INCLUDES})
endif()

# The package's targets and functions; its variables (its board's name,
# image, header) stay inside.
function(zelsys_load_prebuilt_package)
  include(${ZELSYS_PACKAGE_CONFIG})
endfunction()
zelsys_load_prebuilt_package()

if(ZELSYS_TARGET_TREE)
  add_library(zelsys_layers STATIC IMPORTED)
  set_target_properties(zelsys_layers PROPERTIES
    IMPORTED_LOCATION ${ZELSYS_PREBUILT}/lib/aarch64-uefi/libzelsys.a)
  # The hardware layer's headers (the package has them beside its own
  # board's header, which this board's replaces).
  set_property(TARGET ZelSys::hw APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                                                 ${CMAKE_SOURCE_DIR}/kit/hw/include)
  # The names this tree's images link.
  add_library(zelsys_crt INTERFACE)
  target_link_libraries(zelsys_crt INTERFACE ZelSys::crt)
  add_library(zelsys_hw INTERFACE)
  target_link_libraries(zelsys_hw INTERFACE ZelSys::hw)
  # zelsys_add_driver and its options, in this scope.
  include(${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysDriver.cmake)
else()
  # The board's header before the package's own board's, and made first
  # (its folder exists from the start: an imported target's must).
  file(MAKE_DIRECTORY ${ZELSYS_CONFIG_INCLUDE_DIR})
  get_target_property(dirs ZelSys::zelsys_host_headers INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(ZelSys::zelsys_host_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZELSYS_CONFIG_INCLUDE_DIR};${dirs}")
  set_property(TARGET ZelSys::zelsys_host_headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                                                                  zelsys_target_config)
endif()
