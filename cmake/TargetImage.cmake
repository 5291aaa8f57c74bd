# Builds a PE32+ AArch64 UEFI image from C and C++ sources with clang and
# lld-link, beside the host build. Each source becomes one object through a
# custom command; header dependencies come from the compiler's depfiles.

find_program(ZELSYS_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZELSYS_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(ZELSYS_TARGET_COMMON_FLAGS
    --target=aarch64-unknown-windows -ffreestanding -nostdlibinc -fno-stack-protector
    -fshort-wchar -mno-red-zone -O2 -g0 -Wall -Wextra -Werror -Wno-unused-command-line-argument)
set(ZELSYS_TARGET_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -Wno-c99-designator)
set(ZELSYS_TARGET_C_FLAGS -std=c11)

# zelsys_add_efi_image(<name>
#     OUTPUT <file.efi> SUBSYSTEM <efi_boot_service_driver|efi_application>
#     ENTRY <symbol> SOURCES <files...> [INCLUDES <dirs...>] [DEFINES <defs...>]
#     [DEPENDS <targets or files...>])
function(zelsys_add_efi_image name)
  cmake_parse_arguments(IMG "" "OUTPUT;SUBSYSTEM;ENTRY" "SOURCES;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(objects)
  set(include_flags)
  foreach(dir ${IMG_INCLUDES})
    list(APPEND include_flags -I${dir})
  endforeach()
  set(define_flags)
  foreach(def ${IMG_DEFINES})
    list(APPEND define_flags -D${def})
  endforeach()
  foreach(src ${IMG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${abs})
    endif()
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${objname}.obj)
    if(abs MATCHES "\\.c$")
      set(lang_flags ${ZELSYS_TARGET_C_FLAGS})
    elseif(abs MATCHES "\\.S$")
      set(lang_flags)  # assembly, through the C preprocessor
    else()
      set(lang_flags ${ZELSYS_TARGET_CXX_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${ZELSYS_CLANG} ${ZELSYS_TARGET_COMMON_FLAGS} ${lang_flags} ${include_flags}
              ${define_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${IMG_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for ${name}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(
    OUTPUT ${IMG_OUTPUT}
    COMMAND ${ZELSYS_LLD_LINK} /nologo /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY}
            /nodefaultlib /machine:arm64 /opt:ref /out:${IMG_OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${IMG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${IMG_OUTPUT})
endfunction()
