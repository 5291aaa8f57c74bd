# Host tools. zelcfg, the configuration compiler, reuses the driver's core
# (zelsys_core: the lookup code among it) and reads YAML with yaml-cpp.
find_package(yaml-cpp REQUIRED)

add_library(zelcfg_lib STATIC
    tools/zelcfg/parse.cpp
    tools/zelcfg/compile.cpp
    tools/zelcfg/emit_cpp.cpp
    tools/zelcfg/dump.cpp
    tools/zelcfg/text.cpp
)
target_link_libraries(zelcfg_lib PUBLIC zelsys_core yaml-cpp)
target_compile_options(zelcfg_lib PRIVATE ${ZELSYS_WARNINGS})

add_executable(zelcfg tools/zelcfg/main.cpp)
target_link_libraries(zelcfg PRIVATE zelcfg_lib)
target_compile_options(zelcfg PRIVATE ${ZELSYS_WARNINGS})

# The lookup and compiler tests build their fixture databases with zelcfg
# and check the target's description itself.
if(ZELSYS_TESTS)
  target_link_libraries(zelsys_tests PRIVATE zelcfg_lib)
  target_compile_definitions(zelsys_tests
    PRIVATE ZELCFG_TARGET_DESCRIPTION="${CMAKE_SOURCE_DIR}/config/target.yaml")
  add_test(NAME zelcfg_failed_compile_leaves_no_output
           COMMAND ${CMAKE_COMMAND} -DZELCFG=$<TARGET_FILE:zelcfg>
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/zelcfg_cli_check
                   -P ${CMAKE_SOURCE_DIR}/tools/zelcfg/cli_check.cmake)
endif()

# Benchmarks (not run by the tests).
if(ZELSYS_BENCHMARKS)
  find_package(benchmark)
  if(benchmark_FOUND)
    set(ZELSYS_BENCHMARK_SOURCES
        config/lookup_benchmark.cpp
    )
    add_executable(zelsys_benchmarks ${ZELSYS_BENCHMARK_SOURCES})
    target_link_libraries(zelsys_benchmarks PRIVATE zelsys_sim benchmark::benchmark
                                                    benchmark::benchmark_main)
    target_compile_options(zelsys_benchmarks PRIVATE ${ZELSYS_WARNINGS})
  else()
    message(STATUS "Google Benchmark not found: zelsys_benchmarks is not built")
  endif()
endif()
