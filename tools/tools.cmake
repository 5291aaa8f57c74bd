# Host tools. zelcfg, the configuration compiler, reuses the driver's lookup
# (zelsys_config_lookup), reads YAML with libyaml (its event parser, into
# zelcfg's own tree) and device trees (import) with libfdt.
find_path(ZELSYS_LIBYAML_INCLUDE yaml.h)
find_library(ZELSYS_LIBYAML yaml)
if(NOT ZELSYS_LIBYAML OR NOT ZELSYS_LIBYAML_INCLUDE)
  message(FATAL_ERROR "libyaml not found: zelcfg reads YAML with it (install libyaml-dev)")
endif()
find_path(ZELSYS_LIBFDT_INCLUDE libfdt.h)
find_library(ZELSYS_LIBFDT fdt)
if(NOT ZELSYS_LIBFDT OR NOT ZELSYS_LIBFDT_INCLUDE)
  message(FATAL_ERROR "libfdt not found: zelcfg import reads device trees with it (install libfdt-dev)")
endif()

add_library(zelcfg_lib STATIC
    tools/zelcfg/parse.cpp
    tools/zelcfg/compile.cpp
    tools/zelcfg/emit_cpp.cpp
    tools/zelcfg/emit_header.cpp
    tools/zelcfg/dump.cpp
    tools/zelcfg/dts.cpp
    tools/zelcfg/get.cpp
    tools/zelcfg/import.cpp
    tools/zelcfg/import_blob.cpp
    tools/zelcfg/import_emit.cpp
    tools/zelcfg/import_interrupts.cpp
    tools/zelcfg/import_map.cpp
    tools/zelcfg/import_model.cpp
    tools/zelcfg/import_names.cpp
    tools/zelcfg/import_references.cpp
    tools/zelcfg/import_regions.cpp
    tools/zelcfg/import_values.cpp
    tools/zelcfg/import_check.cpp
    tools/zelcfg/text.cpp
    tools/zelcfg/validate.cpp
    tools/zelcfg/yaml_tree.cpp
)
# The records of a compiled database laid out in memory, as the image has them.
target_sources(zelcfg_lib PRIVATE tools/zelcfg/records.cpp tools/zelcfg/host_database.cpp)
target_link_libraries(zelcfg_lib PUBLIC zelsys_config_lookup ${ZELSYS_LIBYAML} ${ZELSYS_LIBFDT})
target_include_directories(zelcfg_lib PRIVATE ${ZELSYS_LIBFDT_INCLUDE} ${ZELSYS_LIBYAML_INCLUDE})
# zelcfg's headers, spelled "zelcfg/...", like every layer's.
target_include_directories(zelcfg_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools/zelcfg/include)
target_compile_options(zelcfg_lib PRIVATE ${ZELSYS_WARNINGS})

# A board's regions and interrupts read from C through the helpers (the
# tree-wide check compares them with a reader of its own).
add_executable(dt_walk tools/zelcfg/dt_walk.c)
target_link_libraries(dt_walk PRIVATE zelcfg_lib)
set_target_properties(dt_walk PROPERTIES C_STANDARD 11 LINKER_LANGUAGE CXX)
target_compile_options(dt_walk PRIVATE ${ZELSYS_WARNINGS})

# The host database reader for C (zelcfg/host_database.h): a board's tree
# or description in, the service table's lookups out. Installed with the
# package (component devicetree_host) as a shared library that brings
# zelcfg's import and compiler along.
add_library(zelsys_dt_host SHARED tools/zelcfg/host_database.cpp)
# Its static parts as position-independent code.
set_property(TARGET zelcfg_lib zelsys_config_lookup zelsys_common zelsys_diag zelsys_platform
             PROPERTY POSITION_INDEPENDENT_CODE ON)
target_link_libraries(zelsys_dt_host PRIVATE zelcfg_lib)
target_include_directories(zelsys_dt_host PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/tools/zelcfg/include>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
target_compile_options(zelsys_dt_host PRIVATE ${ZELSYS_WARNINGS})
install(TARGETS zelsys_dt_host LIBRARY DESTINATION lib COMPONENT devicetree_host)
install(FILES ${CMAKE_SOURCE_DIR}/tools/zelcfg/include/zelcfg/host_database.h
        DESTINATION include/zelcfg COMPONENT devicetree_host)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zelsys DESTINATION include
        COMPONENT devicetree_host)
if(ZELSYS_TESTS)
  add_dependencies(zelsys_tests zelsys_dt_host)
  add_test(NAME devicetree_host_database_c
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/devicetree-host-install -DCC=${CMAKE_C_COMPILER}
                   -DSOURCE=${CMAKE_SOURCE_DIR}/tools/zelcfg/host_database_c_test.c
                   -DDTB=${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dtb/broadcom-bcm2837-rpi-3-b.dtb
                   -P ${CMAKE_SOURCE_DIR}/tools/zelcfg/host_database_check.cmake)
endif()

add_executable(zelcfg tools/zelcfg/main.cpp)
target_link_libraries(zelcfg PRIVATE zelcfg_lib)
target_compile_definitions(zelcfg PRIVATE ZELCFG_VERSION="${PROJECT_VERSION}")
target_compile_options(zelcfg PRIVATE ${ZELSYS_WARNINGS})
# A build runs zelcfg for every board: the C++ runtime linked in, so that
# starting it does not bind the shared library's symbols (about two
# million instructions, more than the checks of a small description).
# Sanitized trees keep the shared runtime their sanitizers expect.
if(NOT ZELSYS_SANITIZE AND NOT ZELSYS_TSAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(zelcfg PRIVATE -static-libstdc++ -static-libgcc)
endif()

# The lookup and compiler tests build their fixture databases with zelcfg
# and check the target's description itself.
if(ZELSYS_TESTS)
  target_link_libraries(zelsys_tests PRIVATE zelcfg_lib)
  target_compile_definitions(zelsys_tests
    PRIVATE ZELCFG_TARGET_DESCRIPTION="${CMAKE_SOURCE_DIR}/boards/target.yaml")
  target_sources(zelsys_tests PRIVATE tools/zelcfg/target_digest_test.cpp
                                      tools/zelcfg/emit_header_test.cpp
                                      tools/zelcfg/import_test.cpp
                                      tools/zelcfg/devicetree_test.cpp
                                      tools/zelcfg/yaml_tree_test.cpp)
  target_include_directories(zelsys_tests PRIVATE ${ZELSYS_LIBFDT_INCLUDE})
  target_compile_definitions(zelsys_tests
    PRIVATE ZELSYS_VIRT_DTB="${CMAKE_SOURCE_DIR}/boards/qemu-virt.dtb"
            ZELSYS_RPI3_DTB="${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dtb/broadcom-bcm2837-rpi-3-b.dtb"
            ZELSYS_REAL_DTB_DIR="${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dtb")
  # The C++ and the C header emitted for the target and for other
  # descriptions build: the fixtures and the fuzz seeds.
  file(GLOB ZELCFG_EMIT_FIXTURES ${CMAKE_SOURCE_DIR}/boards/target.yaml
       ${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/*.yaml
       ${CMAKE_SOURCE_DIR}/tools/zelcfg/zelcfg_fuzz_corpus/*.yaml)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME zelcfg_emitted_cpp_compiles
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/emit_check.py
                   --zelcfg $<TARGET_FILE:zelcfg> --cxx ${CMAKE_CXX_COMPILER}
                   --cc ${CMAKE_C_COMPILER}
                   "--includes=$<JOIN:$<TARGET_PROPERTY:zelcfg_lib,INCLUDE_DIRECTORIES>,|>"
                   --work-dir ${CMAKE_BINARY_DIR}/zelcfg_emit_check ${ZELCFG_EMIT_FIXTURES})
  add_test(NAME zelcfg_command_line
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/cli_test.py
                   --zelcfg $<TARGET_FILE:zelcfg> --version "${PROJECT_VERSION}")
  add_test(NAME zelcfg_failed_compile_leaves_no_output
           COMMAND ${CMAKE_COMMAND} -DZELCFG=$<TARGET_FILE:zelcfg>
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/zelcfg_cli_check
                   -P ${CMAKE_SOURCE_DIR}/tools/zelcfg/cli_check.cmake)
endif()

# The target's configuration as a device tree (zelcfg dts, then dtc), for
# the side-by-side benchmarks and the checks that dtc and fdtget read it as
# the lookup does. dtc, fdtget and libfdt serve benchmarks and tests only.
find_program(ZELSYS_DTC dtc)
find_program(ZELSYS_FDTGET fdtget)
find_package(Python3 COMPONENTS Interpreter)
set(ZELSYS_TARGET_DTS ${CMAKE_BINARY_DIR}/generated/target.dts)
set(ZELSYS_TARGET_DTB ${CMAKE_BINARY_DIR}/generated/target.dtb)
set(ZELSYS_HAVE_DTB OFF)
if(ZELSYS_DTC)
  set(ZELSYS_HAVE_DTB ON)
  add_custom_command(
    OUTPUT ${ZELSYS_TARGET_DTS} ${ZELSYS_TARGET_DTB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND zelcfg dts ${CMAKE_SOURCE_DIR}/boards/target.yaml -o ${ZELSYS_TARGET_DTS}
    COMMAND ${ZELSYS_DTC} -I dts -O dtb -o ${ZELSYS_TARGET_DTB} ${ZELSYS_TARGET_DTS}
    DEPENDS zelcfg ${CMAKE_SOURCE_DIR}/boards/target.yaml
    COMMENT "Writing boards/target.yaml as a device tree"
    VERBATIM)
  add_custom_target(zelsys_target_dtb DEPENDS ${ZELSYS_TARGET_DTB})
else()
  message(STATUS "dtc not found: no device tree of the target, no side-by-side benchmarks")
endif()

# The device-tree fixtures written as source (tools/zelcfg/fixtures/dts),
# compiled for the tests that import them.
if(ZELSYS_DTC AND ZELSYS_TESTS)
  set(ZELSYS_DTS_FIXTURES)
  foreach(name interrupt-parents bring-up)
    set(dtb ${CMAKE_BINARY_DIR}/generated/fixtures/${name}.dtb)
    add_custom_command(
      OUTPUT ${dtb}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/fixtures
      COMMAND ${ZELSYS_DTC} -q -I dts -O dtb -o ${dtb}
              ${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dts/${name}.dts
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dts/${name}.dts
      VERBATIM)
    list(APPEND ZELSYS_DTS_FIXTURES ${dtb})
  endforeach()
  add_custom_target(zelcfg_dts_fixtures DEPENDS ${ZELSYS_DTS_FIXTURES})
  add_dependencies(zelsys_tests zelcfg_dts_fixtures)
  target_compile_definitions(zelsys_tests
    PRIVATE ZELSYS_DTS_FIXTURE_DIR="${CMAKE_BINARY_DIR}/generated/fixtures")
  # Every node of the real boards, the virt machine and the fixtures: each
  # reg entry and interrupt through the helpers (from C, dt_walk) against
  # a reader of the blob of its own.
  if(Python3_Interpreter_FOUND)
    file(GLOB ZELSYS_REAL_DTBS ${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dtb/*.dtb)
    add_dependencies(zelsys_tests dt_walk)
    add_test(NAME devicetree_tree_check
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/dt_tree_check.py
                     --walk $<TARGET_FILE:dt_walk> ${ZELSYS_REAL_DTBS}
                     ${CMAKE_SOURCE_DIR}/boards/qemu-virt.dtb ${ZELSYS_DTS_FIXTURES})
  endif()
endif()

if(ZELSYS_TESTS AND ZELSYS_DTC AND ZELSYS_FDTGET AND Python3_Interpreter_FOUND)
  add_test(NAME zelcfg_dts_reads_as_the_lookup
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/dts_check.py
                   --zelcfg $<TARGET_FILE:zelcfg> --dtc ${ZELSYS_DTC} --fdtget ${ZELSYS_FDTGET}
                   --description ${CMAKE_SOURCE_DIR}/boards/target.yaml
                   --work-dir ${CMAKE_BINARY_DIR}/zelcfg_dts_check)
  # Device trees through import, compile, dts and dtc, every property
  # against the original by its exact path (tools/zelcfg/import_roundtrip.py
  # names each kind of difference; phandle numbering and the system list
  # are never differences). The virt machine's tree and the real boards
  # round-trip exactly: import keeps each node's phandle, so a reference of
  # a convention it does not read, kept as a bare number, still names the
  # same node in the rebuilt tree. A kind allowed for the real boards goes
  # here (--allow KIND) with why; none is today.
  set(ZELCFG_ROUND_TRIP_ALLOWED)
  # The comparison itself: a renumbered tree with references written as
  # &{/path} is no difference, and each planted fault shows as its kind.
  add_test(NAME zelcfg_import_round_trip_self_test
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/import_roundtrip.py
                   --self-test --dtc ${ZELSYS_DTC}
                   --work-dir ${CMAKE_BINARY_DIR}/zelcfg_import_self_test)
  # The virt machine's tree with its map, and boards/qemu-virt.yaml
  # as import writes it.
  add_test(NAME zelcfg_import_round_trip
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/import_roundtrip.py
                   --zelcfg $<TARGET_FILE:zelcfg> --dtc ${ZELSYS_DTC}
                   --map ${CMAKE_SOURCE_DIR}/boards/qemu-virt.map.yaml
                   --expect ${CMAKE_SOURCE_DIR}/boards/qemu-virt.yaml
                   --work-dir ${CMAKE_BINARY_DIR}/zelcfg_import_check
                   ${CMAKE_SOURCE_DIR}/boards/qemu-virt.dtb)
  # Real boards of several SoC makers (tools/zelcfg/fixtures/dtb/README.md).
  file(GLOB ZELCFG_REAL_BOARDS ${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/dtb/*.dtb)
  add_test(NAME zelcfg_import_round_trip_real_boards
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/import_roundtrip.py
                   --zelcfg $<TARGET_FILE:zelcfg> --dtc ${ZELSYS_DTC}
                   ${ZELCFG_ROUND_TRIP_ALLOWED}
                   --work-dir ${CMAKE_BINARY_DIR}/zelcfg_import_real_boards
                   ${ZELCFG_REAL_BOARDS})
  # The examples of the configuration guide: its files compile, its
  # commands print what it shows (dtc and fdtget included).
  add_test(NAME configuration_guide_examples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_config_guide.py
                   --zelcfg $<TARGET_FILE:zelcfg> --root ${CMAKE_SOURCE_DIR}
                   ${CMAKE_SOURCE_DIR}/docs/configuration.md)
endif()
if(ZELSYS_TESTS AND ZELSYS_HAVE_DTB AND ZELSYS_LIBFDT AND ZELSYS_LIBFDT_INCLUDE)
  # Every property of the target through libfdt against the lookup.
  target_sources(zelsys_tests PRIVATE tools/zelcfg/dts_fdt_test.cpp)
  target_include_directories(zelsys_tests PRIVATE ${ZELSYS_LIBFDT_INCLUDE})
  target_link_libraries(zelsys_tests PRIVATE ${ZELSYS_LIBFDT})
  target_compile_definitions(zelsys_tests PRIVATE ZELSYS_TARGET_DTB="${ZELSYS_TARGET_DTB}")
  add_dependencies(zelsys_tests zelsys_target_dtb)
endif()

# Benchmarks (not run by the tests): the property services beside libfdt on
# the same data (tools/bench.sh), boards/target.yaml's only.
if(ZELSYS_BENCHMARKS AND ZELSYS_DEFAULT_BOARD)
  find_package(benchmark)
  if(benchmark_FOUND AND ZELSYS_HAVE_DTB AND ZELSYS_LIBFDT AND ZELSYS_LIBFDT_INCLUDE)
    set(ZELSYS_BENCHMARK_SOURCES
        config/lookup_benchmark.cpp
    )
    add_executable(zelsys_benchmarks ${ZELSYS_BENCHMARK_SOURCES})
    target_include_directories(zelsys_benchmarks PRIVATE ${ZELSYS_LIBFDT_INCLUDE})
    target_link_libraries(zelsys_benchmarks PRIVATE zelsys_sim zelsys_target_config
                                                    benchmark::benchmark ${ZELSYS_LIBFDT})
    target_compile_definitions(zelsys_benchmarks PRIVATE ZELSYS_TARGET_DTB="${ZELSYS_TARGET_DTB}")
    target_compile_options(zelsys_benchmarks PRIVATE ${ZELSYS_WARNINGS})
    add_dependencies(zelsys_benchmarks zelsys_target_dtb)
  else()
    message(STATUS "Google Benchmark, dtc or libfdt not found: zelsys_benchmarks is not built")
  endif()
endif()

# zelcfg's compile time against the size of the description (Release:
# 100,000 aliased values in under 2 s).
if(ZELSYS_BENCHMARKS)
  find_package(benchmark)
  if(benchmark_FOUND)
    add_executable(zelcfg_benchmarks tools/zelcfg/zelcfg_benchmark.cpp)
    target_link_libraries(zelcfg_benchmarks PRIVATE zelcfg_lib benchmark::benchmark)
    target_compile_options(zelcfg_benchmarks PRIVATE ${ZELSYS_WARNINGS})
    # Import beside dtc's decompile of the same blob (ZELCFG_BENCH_DTB at
    # run time, else the largest tree among the real boards' makers).
    find_program(ZELSYS_DTC dtc)
    target_compile_definitions(zelcfg_benchmarks PRIVATE
        ZELCFG_BENCH_ZELCFG="$<TARGET_FILE:zelcfg>"
        ZELCFG_BENCH_DTC="${ZELSYS_DTC}"
        ZELCFG_BENCH_DEFAULT_DTB="${CMAKE_SOURCE_DIR}/tools/zelcfg/fixtures/bench/nvidia-tegra210-p2371-2180.dtb")
    add_dependencies(zelcfg_benchmarks zelcfg)
  endif()
endif()

# The generated header against every name the public headers declare (and
# the keywords and predefined macros of the C and C++ dialects), as C and
# C++ with gcc and clang: zelcfg refuses a name or the header compiles.
if(ZELSYS_TESTS)
  add_executable(zelcfg_header_names_probe tools/zelcfg/header_names_probe.cpp)
  target_link_libraries(zelcfg_header_names_probe PRIVATE zelcfg_lib)
  target_compile_options(zelcfg_header_names_probe PRIVATE ${ZELSYS_WARNINGS})
  add_dependencies(zelsys_tests zelcfg_header_names_probe)
  find_program(ZELSYS_GCC gcc)
  find_program(ZELSYS_GXX g++)
  find_program(ZELSYS_CLANG clang)
  find_program(ZELSYS_CLANGXX clang++)
  if(ZELSYS_GCC AND ZELSYS_GXX AND ZELSYS_CLANG AND ZELSYS_CLANGXX)
    add_test(NAME zelcfg_header_names
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/zelcfg/header_names_check.py
                     --zelcfg $<TARGET_FILE:zelcfg>
                     --probe $<TARGET_FILE:zelcfg_header_names_probe>
                     --include ${CMAKE_SOURCE_DIR}/include --clang ${ZELSYS_CLANG}
                     --compiler c=${ZELSYS_GCC} --compiler c=${ZELSYS_CLANG}
                     --compiler c++=${ZELSYS_GXX} --compiler c++=${ZELSYS_CLANGXX}
                     --work-dir ${CMAKE_BINARY_DIR}/zelcfg_header_names)
  else()
    message(STATUS "gcc, g++, clang or clang++ missing: no zelcfg_header_names test")
  endif()
endif()
