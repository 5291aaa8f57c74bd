# The configuration database: zelcfg (tools/tools.cmake) compiles the
# target's description, config/target.yaml, into C++ constant data in the
# build tree. The description is the only place a value is written.
set(ZELSYS_CONFIG_DESCRIPTION ${CMAKE_SOURCE_DIR}/config/target.yaml)
set(ZELSYS_CONFIG_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZELSYS_CONFIG_SOURCE ${ZELSYS_CONFIG_GENERATED_DIR}/target_config.cpp)
set(ZELSYS_CONFIG_BLOB ${ZELSYS_CONFIG_GENERATED_DIR}/target_config.bin)
# The C header of the same description (target_config.h): its record types
# and a ZELSYS_DEVICE_<SYMBOL> constant per device, for the drivers, the
# QEMU client and the tests; the include directory ZELSYS_CONFIG_INCLUDE_DIR
# holds it alone.
set(ZELSYS_CONFIG_INCLUDE_DIR ${ZELSYS_CONFIG_GENERATED_DIR}/include)
set(ZELSYS_CONFIG_HEADER ${ZELSYS_CONFIG_INCLUDE_DIR}/target_config.h)

add_custom_command(
  OUTPUT ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_CONFIG_BLOB} ${ZELSYS_CONFIG_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELSYS_CONFIG_INCLUDE_DIR}
  COMMAND zelcfg compile ${ZELSYS_CONFIG_DESCRIPTION} -o ${ZELSYS_CONFIG_SOURCE}
          --blob ${ZELSYS_CONFIG_BLOB} --header ${ZELSYS_CONFIG_HEADER}
  DEPENDS zelcfg ${ZELSYS_CONFIG_DESCRIPTION}
  COMMENT "Compiling the configuration database from config/target.yaml"
  VERBATIM)
add_custom_target(zelsys_config_generated DEPENDS ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_CONFIG_HEADER})

set(ZELSYS_GENERATED_SOURCES ${ZELSYS_CONFIG_SOURCE})
set(ZELSYS_GENERATED_DEPENDS zelsys_config_generated)
