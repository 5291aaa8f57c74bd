# BlkBench.efi (target tree): the block read benchmark, a UEFI application
# with nothing of ZelSys in it, run by tools/blk_bench.py with
# zelsys-run --then (docs/performance.md, "Block reads").
add_executable(blk_bench_efi ${CMAKE_CURRENT_LIST_DIR}/blk_bench.c)
set_target_properties(blk_bench_efi PROPERTIES OUTPUT_NAME BlkBench SUFFIX .efi)
target_link_libraries(blk_bench_efi PRIVATE zelsys_api zelsys_crt)
target_compile_options(blk_bench_efi PRIVATE ${ZELSYS_WARNINGS})
target_link_options(blk_bench_efi PRIVATE /subsystem:efi_application /entry:BlkBenchMain)
