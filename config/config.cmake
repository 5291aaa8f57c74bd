# The configuration database: zelcfg (tools/tools.cmake) compiles the
# board's description, boards/target.yaml unless ZELSYS_BOARD_CONFIG names
# another (e.g. boards/example.yaml), into C++ constant data in the
# build tree, with the board's settings beside it (the counter frequency).
# The description is the only place a value is written; the layers are the
# same for every board (kit/cmake/ZelSysBoard.cmake).
set(ZELSYS_BOARD_CONFIG ${CMAKE_SOURCE_DIR}/boards/target.yaml
    CACHE FILEPATH "The board's description that zelcfg compiles into the database")
# A relative path given on the command line is taken from the current
# directory; one written into the cache by hand, from the source tree.
get_filename_component(ZELSYS_CONFIG_DESCRIPTION ${ZELSYS_BOARD_CONFIG} ABSOLUTE
                       BASE_DIR ${CMAKE_SOURCE_DIR})
if(NOT EXISTS ${ZELSYS_CONFIG_DESCRIPTION} OR IS_DIRECTORY ${ZELSYS_CONFIG_DESCRIPTION})
  message(FATAL_ERROR "ZELSYS_BOARD_CONFIG: no description file at ${ZELSYS_CONFIG_DESCRIPTION}")
endif()
# The tests and QEMU checks that pin boards/target.yaml's content run only
# when the build is for it (ZELSYS_DEFAULT_BOARD).
file(REAL_PATH ${ZELSYS_CONFIG_DESCRIPTION} ZELSYS_BOARD_REAL_PATH)
file(REAL_PATH ${CMAKE_SOURCE_DIR}/boards/target.yaml ZELSYS_DEFAULT_BOARD_REAL_PATH)
if(ZELSYS_BOARD_REAL_PATH STREQUAL ZELSYS_DEFAULT_BOARD_REAL_PATH)
  set(ZELSYS_DEFAULT_BOARD ON)
else()
  set(ZELSYS_DEFAULT_BOARD OFF)
  message(STATUS "Board: ${ZELSYS_CONFIG_DESCRIPTION} (the checks of boards/target.yaml's "
                 "content are left out)")
endif()

# A tree that only builds images may compile with a zelcfg built elsewhere
# (./build.sh test gives the board trees the host tree's) instead of
# building its own.
set(ZELSYS_ZELCFG "" CACHE FILEPATH "A built zelcfg to compile the description with (empty: this tree's)")
if(ZELSYS_ZELCFG)
  set(ZELSYS_ZELCFG_COMMAND ${ZELSYS_ZELCFG})
elseif(ZELSYS_PREBUILT)
  set(ZELSYS_ZELCFG_COMMAND ${ZELSYS_PREBUILT}/bin/zelcfg)
else()
  set(ZELSYS_ZELCFG_COMMAND zelcfg)
endif()

# The database, its blob, the C header of the same description
# (target_config.h: its record types and a ZELSYS_DEVICE_<SYMBOL> constant
# per device, for the drivers, the QEMU client and the tests; the include
# directory ZELSYS_CONFIG_INCLUDE_DIR holds it alone) and the settings.
include(${CMAKE_SOURCE_DIR}/kit/cmake/ZelSysBoard.cmake)
file(RELATIVE_PATH ZELSYS_BOARD_SHOWN ${CMAKE_SOURCE_DIR} ${ZELSYS_CONFIG_DESCRIPTION})
zelsys_board_database(DESCRIPTION ${ZELSYS_CONFIG_DESCRIPTION} ZELCFG ${ZELSYS_ZELCFG_COMMAND}
                      OUTPUT_DIR ${CMAKE_BINARY_DIR}/generated SHOWN ${ZELSYS_BOARD_SHOWN})
set(ZELSYS_CONFIG_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
