# Toolchain for the target: PE32+ AArch64 UEFI images, compiled by clang for
# aarch64-unknown-windows and linked by lld-link. Freestanding: no C or C++
# library, no exceptions, RTTI or static-initialisation guards. The images
# are optimised whatever the build type (ZelSys's size budget and the
# lock's single-attempt check depend on it); only a driver's own sources
# built by zelsys_add_driver() drop to -O0 in a Debug build.
#
# It stands alone: ZelSys's own target tree uses it, and so does a driver
# project outside this tree (installed as
# <prefix>/lib/cmake/ZelSys/aarch64-uefi.toolchain.cmake; there
# zelsys_add_driver() adds each image's entry point and subsystem).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Tells a project that it builds for the UEFI target: ZelSys's CMakeLists
# builds its target tree, ZelSysConfig.cmake offers zelsys_add_driver().
set(ZELSYS_UEFI_TOOLCHAIN ON)

find_program(ZELSYS_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZELSYS_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(ZELSYS_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(ZELSYS_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(ZELSYS_LLVM_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)

set(CMAKE_C_COMPILER ${ZELSYS_CLANG})
set(CMAKE_CXX_COMPILER ${ZELSYS_CLANGXX})
set(CMAKE_ASM_COMPILER ${ZELSYS_CLANG})
set(CMAKE_LINKER ${ZELSYS_LLD_LINK})
set(CMAKE_AR ${ZELSYS_LLVM_AR})
set(CMAKE_RANLIB ${ZELSYS_LLVM_RANLIB})
# The compiler checks compile only: nothing links without an image entry.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ZELSYS_TARGET_COMMON_FLAGS
    "--target=aarch64-unknown-windows -ffreestanding -nostdlibinc -fno-stack-protector -fshort-wchar -mno-red-zone -O2 -g -gdwarf-4")
set(CMAKE_C_FLAGS_INIT "${ZELSYS_TARGET_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZELSYS_TARGET_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "--target=aarch64-unknown-windows -ffreestanding -g -gdwarf-4")

# Header dependencies: clang names the headers each object read in a
# depfile, which Ninja keeps. CMake gives these flags only for systems it
# knows; for Generic with a clang that simulates MSVC it gives none, and an
# edited header would rebuild nothing that includes it.
foreach(lang C CXX ASM)
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_${lang}_DEPFILE_FORMAT gcc)
  set(CMAKE_${lang}_DEPENDS_USE_COMPILER TRUE)
endforeach()

# lld-link directly, not through the compiler driver; each image adds its
# /subsystem and /entry. Every image is linked twice from the same objects:
# <name>.efi, the image that boots and ships, without debugging
# information, and beside it <name>.efi.debug with the objects' DWARF
# (/debug:dwarf) for a debugger and for naming faulting addresses
# (zelsys-run --gdb). The DWARF sections come after the image's own, so
# both place code and data at the same offsets.
foreach(lang C CXX)
  set(ZELSYS_LINK_IMAGE
      "<CMAKE_LINKER> /nologo /nodefaultlib /machine:arm64 /opt:ref <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "${ZELSYS_LINK_IMAGE} /out:<TARGET>"
      "${ZELSYS_LINK_IMAGE} /debug:dwarf /out:<TARGET>.debug")
endforeach()
