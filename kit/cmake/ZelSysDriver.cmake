# zelsys_add_driver(<name> SOURCES <file>... [ENTRY <symbol>] [OUTPUT_NAME <file name>])
#
# Builds a device driver for ZelSys as a UEFI boot-service driver image,
# <name>.efi (or <OUTPUT_NAME>.efi): PE32+ for AArch64, subsystem 11
# (/subsystem:efi_boot_service_driver), entry point <symbol> (default
# DriverEntry, an EFI_IMAGE_ENTRY_POINT). The project must be configured
# with aarch64-uefi.toolchain.cmake, which sets ZELSYS_UEFI_TOOLCHAIN.
#
# The image gets:
#   - the public headers and the board's generated header (ZelSys::headers);
#   - the options a driver without a C library needs, also when the project
#     sets its own CMAKE_C_FLAGS: freestanding, 2-byte wchar_t (CHAR16
#     strings), no red zone, no stack protector (no guard to call), no stack
#     probes (UEFI stacks are committed memory: no guard page to touch, so
#     no __chkstk), and for C++ no exceptions, RTTI, static-initialisation
#     guards or atexit registration (nothing runs them in firmware);
#   - ZelSys::crt: memcpy, memmove, memset and memcmp, which the compiler
#     calls on its own for structure copies, large initialisers and loops
#     it recognises, even in freestanding code; the image links no C library
#     (/nodefaultlib), so without them such a driver fails to link.
# The driver reaches ZelSys only through its protocol: nothing of ZelSys
# itself is linked in. Beside the image, the toolchain links its twin with
# DWARF, <name>.efi.debug (same code at the same offsets), which
# zelsys-run --gdb loads into GDB and uses to name faulting addresses; boot
# and ship <name>.efi.
#
# A debug build (CMAKE_BUILD_TYPE=Debug in the driver's build folder)
# compiles the driver's own sources without optimisation
# (ZELSYS_DRIVER_DEBUG_OPTIONS), so that GDB reads every parameter and
# local and steps line by line; any other build type keeps the toolchain's
# -O2. ZelSys.efi itself is always optimised.
#
# Used by the installed package (ZelSysConfig.cmake) and by ZelSys's own
# target tree for its sample driver, so both are built alike.

set(ZELSYS_DRIVER_COMPILE_OPTIONS
    -ffreestanding -fshort-wchar -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)

set(ZELSYS_DRIVER_DEBUG_OPTIONS -O0)

function(zelsys_add_driver name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "ENTRY;OUTPUT_NAME" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelsys_add_driver(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}; "
                        "expected SOURCES <file>... [ENTRY <symbol>] [OUTPUT_NAME <name>]")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zelsys_add_driver(${name}): no SOURCES")
  endif()
  if(NOT ZELSYS_UEFI_TOOLCHAIN)
    message(FATAL_ERROR
      "zelsys_add_driver(${name}) builds an AArch64 UEFI image: configure this project with "
      "-DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/ZelSys/aarch64-uefi.toolchain.cmake "
      "in a build folder of its own (a host build folder is for the driver's host tests).")
  endif()
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY DriverEntry)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX .efi)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_compile_options(${name} PRIVATE ${ZELSYS_DRIVER_COMPILE_OPTIONS}
                                         $<$<CONFIG:Debug>:${ZELSYS_DRIVER_DEBUG_OPTIONS}>)
  target_link_libraries(${name} PRIVATE ZelSys::headers ZelSys::crt)
  # The kit's firmware calls (zelsys_fw/take_device.h).
  if(TARGET ZelSys::firmware)
    target_link_libraries(${name} PRIVATE ZelSys::firmware)
  endif()
  target_link_options(${name} PRIVATE /subsystem:efi_boot_service_driver /entry:${ARG_ENTRY})
endfunction()
