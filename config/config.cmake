# The configuration database: zelcfg (tools/tools.cmake) compiles the
# board's description, boards/target.yaml unless ZELSYS_BOARD_CONFIG names
# another (e.g. boards/example.yaml), into C++ constant data in the
# build tree. The description is the only place a value is written.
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
# The busy-wait's counter frequency, a build setting of the board: the
# description's top-level counter_frequency_hz (zelcfg checks it as well;
# 0: the counter's own register), 19.2 MHz when it has none. Handed to the
# host and target trees as ZELSYS_COUNTER_FREQUENCY_HZ (platform/pcd.h).
file(STRINGS ${ZELSYS_CONFIG_DESCRIPTION} ZELSYS_FREQUENCY_LINE REGEX "^counter_frequency_hz:")
set(ZELSYS_COUNTER_FREQUENCY_HZ 19200000)
if(ZELSYS_FREQUENCY_LINE)
  if(NOT ZELSYS_FREQUENCY_LINE MATCHES
     "^counter_frequency_hz:[ \t]*(0x[0-9A-Fa-f]+|[0-9]+)[ \t]*(#.*)?$")
    message(FATAL_ERROR "${ZELSYS_CONFIG_DESCRIPTION}: write counter_frequency_hz on one line "
                        "as a decimal or 0x number (got '${ZELSYS_FREQUENCY_LINE}')")
  endif()
  math(EXPR ZELSYS_COUNTER_FREQUENCY_HZ "${CMAKE_MATCH_1}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELSYS_CONFIG_DESCRIPTION})
file(RELATIVE_PATH ZELSYS_BOARD_SHOWN ${CMAKE_SOURCE_DIR} ${ZELSYS_CONFIG_DESCRIPTION})
# The board's name is its description's file name: "target" for
# boards/target.yaml, "example" for boards/example.yaml.
get_filename_component(ZELSYS_BOARD ${ZELSYS_CONFIG_DESCRIPTION} NAME_WE)

set(ZELSYS_CONFIG_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZELSYS_CONFIG_SOURCE ${ZELSYS_CONFIG_GENERATED_DIR}/target_config.cpp)
set(ZELSYS_CONFIG_BLOB ${ZELSYS_CONFIG_GENERATED_DIR}/target_config.bin)
# The C header of the same description (target_config.h): its record types
# and a ZELSYS_DEVICE_<SYMBOL> constant per device, for the drivers, the
# QEMU client and the tests; the include directory ZELSYS_CONFIG_INCLUDE_DIR
# holds it alone.
set(ZELSYS_CONFIG_INCLUDE_DIR ${ZELSYS_CONFIG_GENERATED_DIR}/include)
set(ZELSYS_CONFIG_HEADER ${ZELSYS_CONFIG_INCLUDE_DIR}/target_config.h)

# A tree that only builds images may compile with a zelcfg built elsewhere
# (./build.sh test gives the example board's tree the host tree's) instead
# of building its own.
set(ZELSYS_ZELCFG "" CACHE FILEPATH "A built zelcfg to compile the description with (empty: this tree's)")
if(ZELSYS_ZELCFG)
  set(ZELSYS_ZELCFG_COMMAND ${ZELSYS_ZELCFG})
else()
  set(ZELSYS_ZELCFG_COMMAND zelcfg)
endif()

add_custom_command(
  OUTPUT ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_CONFIG_BLOB} ${ZELSYS_CONFIG_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELSYS_CONFIG_INCLUDE_DIR}
  COMMAND ${ZELSYS_ZELCFG_COMMAND} compile ${ZELSYS_CONFIG_DESCRIPTION} -o ${ZELSYS_CONFIG_SOURCE}
          --blob ${ZELSYS_CONFIG_BLOB} --header ${ZELSYS_CONFIG_HEADER}
  DEPENDS ${ZELSYS_ZELCFG_COMMAND} ${ZELSYS_CONFIG_DESCRIPTION}
  COMMENT "Compiling the configuration database from ${ZELSYS_BOARD_SHOWN}"
  VERBATIM)
add_custom_target(zelsys_config_generated DEPENDS ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_CONFIG_HEADER})

set(ZELSYS_GENERATED_SOURCES ${ZELSYS_CONFIG_SOURCE})
set(ZELSYS_GENERATED_DEPENDS zelsys_config_generated)
