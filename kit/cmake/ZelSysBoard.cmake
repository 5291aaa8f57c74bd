# A board for ZelSys: its description compiled into a database, and
# ZelSys.efi as that database linked with the layers' library, which is
# the same for every board. Used by ZelSys's own trees (config/config.cmake,
# cmake/target_tree.cmake) and, installed, by the board project
# (share/zelsys/board/, which bin/zelsys-board drives), so both build a
# board alike.
#
# zelsys_board_database(DESCRIPTION <file> ZELCFG <command> OUTPUT_DIR <dir>
#                       [SHOWN <text>])
#   Reads the description's build settings and adds the command that
#   compiles it with zelcfg (target zelsys_config_generated). Sets in the
#   caller:
#     ZELSYS_CONFIG_DESCRIPTION     the description's absolute path
#     ZELSYS_BOARD                  its file name without extension
#     ZELSYS_COUNTER_FREQUENCY_HZ   counter_frequency_hz (19.2 MHz when absent)
#     ZELSYS_CONFIG_SOURCE          the database as C++ (target_config.cpp)
#     ZELSYS_CONFIG_BLOB            the database's blob (target_config.bin)
#     ZELSYS_CONFIG_INCLUDE_DIR     the folder holding the generated header alone
#     ZELSYS_CONFIG_HEADER          the generated header (target_config.h)
#     ZELSYS_BOARD_SETTINGS_SOURCE  the settings the layers read as data
#
# zelsys_add_board_library(<target> INCLUDE_DIRECTORIES <dirs>)
#   A static library of the database and the settings, for the host or the
#   target (whichever the project builds). The directories hold
#   config/property_db.h and zelsys/zelsys.h.
#
# zelsys_add_board_image(<target> LIBRARY <lib> CRT <lib> INCLUDE_DIRECTORIES <dirs>)
#   ZelSys.efi (and ZelSys.efi.debug beside it): the database and the
#   settings compiled for the target, linked with the layers' library and
#   the compiler's routines as a boot-service driver. Needs the AArch64 UEFI
#   toolchain.
#
# zelsys_install_board_package(BASE <prefix> IMAGE <efi> BOARD_LIBRARY <lib>
#                              CONFIG_TEMPLATE <ZelSysConfig.cmake.in>)
#   Install rules for the board's whole package: the installed package at
#   <prefix> without its board's files, and this board's in their place
#   (its header, database blob, ZelSys.efi with its .debug twin, the
#   host-test database library, its machine when the description has a
#   <board>.machine.json beside it, and ZelSysConfig.cmake naming it).

set(_ZELSYS_BOARD_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zelsys_board_database)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "DESCRIPTION;ZELCFG;OUTPUT_DIR;SHOWN" "")
  get_filename_component(description ${ARG_DESCRIPTION} ABSOLUTE)
  if(NOT EXISTS ${description} OR IS_DIRECTORY ${description})
    message(FATAL_ERROR "No board description at ${description}")
  endif()
  if(NOT ARG_SHOWN)
    set(ARG_SHOWN ${description})
  endif()
  # The busy-wait's counter frequency: the description's top-level
  # counter_frequency_hz (zelcfg checks it as well; 0: the counter's own
  # register), 19.2 MHz when it has none.
  file(STRINGS ${description} frequency_line REGEX "^counter_frequency_hz:")
  set(frequency 19200000)
  if(frequency_line)
    if(NOT frequency_line MATCHES "^counter_frequency_hz:[ \t]*(0x[0-9A-Fa-f]+|[0-9]+)[ \t]*(#.*)?$")
      message(FATAL_ERROR "${description}: write counter_frequency_hz on one line "
                          "as a decimal or 0x number (got '${frequency_line}')")
    endif()
    math(EXPR frequency "${CMAKE_MATCH_1}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})
  get_filename_component(board ${description} NAME_WE)

  set(out ${ARG_OUTPUT_DIR})
  set(include_dir ${out}/include)
  set(source ${out}/target_config.cpp)
  set(blob ${out}/target_config.bin)
  set(header ${include_dir}/target_config.h)
  set(settings ${out}/board_settings.cpp)
  set(ZELSYS_BOARD_SHOWN ${ARG_SHOWN})
  set(ZELSYS_COUNTER_FREQUENCY_HZ ${frequency})
  configure_file(${_ZELSYS_BOARD_DIR}/board_settings.cpp.in ${settings} @ONLY)

  set(depends ${description} ${ARG_ZELCFG})
  add_custom_command(
    OUTPUT ${source} ${blob} ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${include_dir}
    COMMAND ${ARG_ZELCFG} compile ${description} -o ${source} --blob ${blob} --header ${header}
    DEPENDS ${depends}
    COMMENT "Compiling the configuration database from ${ARG_SHOWN}"
    VERBATIM)
  add_custom_target(zelsys_config_generated DEPENDS ${source} ${header})

  set(ZELSYS_CONFIG_DESCRIPTION ${description} PARENT_SCOPE)
  set(ZELSYS_BOARD ${board} PARENT_SCOPE)
  set(ZELSYS_COUNTER_FREQUENCY_HZ ${frequency} PARENT_SCOPE)
  set(ZELSYS_CONFIG_SOURCE ${source} PARENT_SCOPE)
  set(ZELSYS_CONFIG_BLOB ${blob} PARENT_SCOPE)
  set(ZELSYS_CONFIG_INCLUDE_DIR ${include_dir} PARENT_SCOPE)
  set(ZELSYS_CONFIG_HEADER ${header} PARENT_SCOPE)
  set(ZELSYS_BOARD_SETTINGS_SOURCE ${settings} PARENT_SCOPE)
endfunction()

function(zelsys_add_board_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "INCLUDE_DIRECTORIES")
  add_library(${name} STATIC ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_BOARD_SETTINGS_SOURCE})
  set_source_files_properties(${ZELSYS_CONFIG_SOURCE} PROPERTIES GENERATED ON)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE_DIRECTORIES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(TARGET zelsys_config_generated)
    add_dependencies(${name} zelsys_config_generated)
  endif()
endfunction()

function(zelsys_add_board_image name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LIBRARY;CRT" "INCLUDE_DIRECTORIES")
  if(NOT ZELSYS_UEFI_TOOLCHAIN)
    message(FATAL_ERROR "zelsys_add_board_image(${name}) links an AArch64 UEFI image: configure "
                        "with the package's aarch64-uefi.toolchain.cmake")
  endif()
  # The image's own sources are the board's data; the entry point and all
  # code come from the layers' library.
  add_executable(${name} ${ZELSYS_CONFIG_SOURCE} ${ZELSYS_BOARD_SETTINGS_SOURCE})
  set_source_files_properties(${ZELSYS_CONFIG_SOURCE} PROPERTIES GENERATED ON)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ZelSys SUFFIX .efi)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE_DIRECTORIES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -Wno-unused-command-line-argument
                                         $<$<COMPILE_LANGUAGE:CXX>:-Wno-c99-designator>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY} ${ARG_CRT})
  target_link_options(${name} PRIVATE /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint)
  if(TARGET zelsys_config_generated)
    add_dependencies(${name} zelsys_config_generated)
  endif()
endfunction()

function(zelsys_install_board_package)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "BASE;IMAGE;BOARD_LIBRARY;CONFIG_TEMPLATE" "")
  get_filename_component(board_dir ${ZELSYS_CONFIG_DESCRIPTION} DIRECTORY)
  set(machine ${board_dir}/${ZELSYS_BOARD}.machine.json)
  set(board_files
      "/include/target_config\\.h$" "/share/zelsys/[^/]*\\.bin$"
      "/share/zelsys/ZelSys\\.efi(\\.debug)?$" "/lib/libzelsys_board\\.a$"
      "/lib/cmake/ZelSys/ZelSysConfig\\.cmake$")
  if(EXISTS ${machine})
    list(APPEND board_files "/share/zelsys/machine\\.json$")
  endif()
  set(excludes)
  foreach(file IN LISTS board_files)
    list(APPEND excludes REGEX "${file}" EXCLUDE)
  endforeach()
  install(DIRECTORY ${ARG_BASE}/ DESTINATION . USE_SOURCE_PERMISSIONS ${excludes})
  install(FILES ${ZELSYS_CONFIG_HEADER} DESTINATION include)
  install(FILES ${ZELSYS_CONFIG_BLOB} DESTINATION share/zelsys RENAME ${ZELSYS_BOARD}.bin)
  install(FILES ${ARG_IMAGE} ${ARG_IMAGE}.debug DESTINATION share/zelsys)
  install(FILES $<TARGET_FILE:${ARG_BOARD_LIBRARY}> DESTINATION lib)
  if(EXISTS ${machine})
    install(FILES ${machine} DESTINATION share/zelsys RENAME machine.json)
  endif()
  include(CMakePackageConfigHelpers)
  set(ZELSYS_INSTALL_INCLUDE_DIR include)
  set(ZELSYS_INSTALL_DATA_DIR share/zelsys)
  set(ZELSYS_INSTALL_BIN_DIR bin)
  set(ZELSYS_INSTALL_TARGET_LIB_DIR lib/aarch64-uefi)
  get_filename_component(ZELSYS_BOARD_HEADER_NAME ${ZELSYS_CONFIG_HEADER} NAME)
  set(config ${CMAKE_BINARY_DIR}/board-package/ZelSysConfig.cmake)
  configure_package_config_file(${ARG_CONFIG_TEMPLATE} ${config}
    INSTALL_DESTINATION lib/cmake/ZelSys
    PATH_VARS ZELSYS_INSTALL_INCLUDE_DIR ZELSYS_INSTALL_DATA_DIR ZELSYS_INSTALL_BIN_DIR
              ZELSYS_INSTALL_TARGET_LIB_DIR)
  install(FILES ${config} DESTINATION lib/cmake/ZelSys)
endfunction()
