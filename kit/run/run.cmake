# zelsys-run in the host tree: its install rules (the command as
# <prefix>/bin/zelsys-run, its firmware images in <prefix>/share/zelsys/run/)
# and its tests, which boot the build's images with the planted-fault
# drivers of kit/run/fault_driver.c. Included from cmake/target_tree.cmake.
set(ZELSYS_RUN_SCRIPT ${CMAKE_SOURCE_DIR}/kit/run/zelsys_run.py)
set(ZELSYS_RUN_IMAGES ${CMAKE_BINARY_DIR}/ZelSysRunPlatform.efi ${CMAKE_BINARY_DIR}/ZelSysRunApp.efi)

# A board's tree (ZELSYS_PREBUILT) installs the prebuilt package's.
if(NOT ZELSYS_PREBUILT)
  install(PROGRAMS ${ZELSYS_RUN_SCRIPT} DESTINATION bin RENAME zelsys-run)
  install(FILES ${ZELSYS_RUN_IMAGES} DESTINATION share/zelsys/run)
  # Their twins with DWARF: the platform driver's is what --gdb breaks in.
  foreach(image IN LISTS ZELSYS_RUN_IMAGES)
    install(FILES ${image}.debug DESTINATION share/zelsys/run)
  endforeach()
endif()

# The board's machine: <board>.machine.json beside its description, else
# QEMU's plain virt machine (kit/run/virt.machine.json). Installed as
# share/zelsys/machine.json, the machine zelsys-run boots.
get_filename_component(board_dir ${ZELSYS_CONFIG_DESCRIPTION} DIRECTORY)
set(ZELSYS_MACHINE_FILE ${board_dir}/${ZELSYS_BOARD}.machine.json)
if(NOT EXISTS ${ZELSYS_MACHINE_FILE})
  set(ZELSYS_MACHINE_FILE ${CMAKE_SOURCE_DIR}/kit/run/virt.machine.json)
endif()
if(NOT ZELSYS_PREBUILT)
  install(FILES ${ZELSYS_MACHINE_FILE} DESTINATION share/zelsys RENAME machine.json)
endif()

# From the build tree the command takes the build's images. The tests share
# one store of prepared driver options, so each boots once after the first.
set(ZELSYS_RUN_COMMAND
    ${Python3_EXECUTABLE} ${ZELSYS_RUN_SCRIPT}
    --zelsys ${ZELSYS_EFI_IMAGE}
    --run-images ${CMAKE_BINARY_DIR}
    --database ${ZELSYS_CONFIG_BLOB}
    --machine ${ZELSYS_MACHINE_FILE}
    --vars-cache ${CMAKE_BINARY_DIR}/zelsys-run/vars)
set(ZELSYS_RUN_CHECK ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/kit/run/run_check.py)

# zelsys_run_<name>: expects STATUS from zelsys-run with the arguments after
# it; EXPECT_LINE regexes must each match a line of its output.
function(zelsys_run_test name status)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "EXPECT_LINE;ARGS")
  set(expect)
  foreach(line IN LISTS ARG_EXPECT_LINE)
    list(APPEND expect --expect-line ${line})
  endforeach()
  add_test(NAME zelsys_run_${name}
           COMMAND ${ZELSYS_RUN_CHECK} --expect ${status} ${expect} --
                   ${ZELSYS_RUN_COMMAND} --workdir ${CMAKE_BINARY_DIR}/zelsys-run/${name}
                   ${ARG_ARGS})
  set_tests_properties(zelsys_run_${name} PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
                                                     LABELS zelsys_run)
endfunction()

add_test(NAME zelsys_run_help COMMAND ${Python3_EXECUTABLE} ${ZELSYS_RUN_SCRIPT} --help)
# Its arguments, machine file, store cache, status order and record, no QEMU.
add_test(NAME zelsys_run_unit COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/kit/run/zelsys_run_test.py)
set_tests_properties(zelsys_run_unit PROPERTIES LABELS zelsys_run)
set_tests_properties(zelsys_run_help PROPERTIES
  PASS_REGULAR_EXPRESSION "Exit status:.*5  ASSERTION.*6  EXCEPTION.*7  TIME-OUT")

# ZelSys alone: runs on every board.
zelsys_run_test(zelsys_alone 0 EXPECT_LINE "ZelSys.efi started: its entry returned 0x0")
# A database that is not the image's is refused before anything boots.
zelsys_run_test(wrong_database 2 ARGS --database ${CMAKE_SOURCE_DIR}/config/config.cmake)

set(fault_dir ${CMAKE_BINARY_DIR})
# An image that did not start comes before a failed attach (3, not 4); each
# entry's time is shown, and --json keeps the run's result. The driver
# reads the data of its load option (--options).
zelsys_run_test(entry_fails 3
  EXPECT_LINE "FAILED: the entry of RunFaultEntry.efi returned 0x8000000000000007 .*\\(.* ticks, .* us\\)"
              "^\\[RunFaultEntry.efi\\] fault driver: the entry fails on purpose"
              "^\\[RunFaultEntry.efi\\] fault driver: load options \"rate=4 name=two words\"$"
              "FAILED: attach by ID 0x7EADBEEF: RES_NO_DRIVER"
              "ZelSys.efi started: its entry returned 0x0 .*\\([0-9]+ ticks, [0-9]+ us\\)"
              "start-up times: platform [0-9]+ ticks"
  ARGS ${fault_dir}/RunFaultEntry.efi --options "rate=4 name=two words" --attach 0x7EADBEEF
       --json ${CMAKE_BINARY_DIR}/zelsys-run/entry_fails.json)
zelsys_run_test(attach_fails 4
  EXPECT_LINE "attach by ID 0x7EADBEEF: RES_NO_DRIVER"
  ARGS --attach 0x7EADBEEF)
zelsys_run_test(assertion 5
  EXPECT_LINE "^\\[ZelSys\\] ASSERT AsciiStrLen"
  ARGS ${fault_dir}/RunFaultAssert.efi)
# The faulting address named in source terms, from RunFaultException.efi.debug:
# the line of the undefined instruction.
file(STRINGS ${CMAKE_SOURCE_DIR}/kit/run/fault_driver.c fault_source)
list(FIND fault_source "  __asm__ volatile(\"udf #0\");" fault_line)
if(fault_line LESS 0)
  message(FATAL_ERROR "kit/run/fault_driver.c: no undefined instruction for the exception test")
endif()
math(EXPR fault_line "${fault_line} + 1")
zelsys_run_test(exception 6
  EXPECT_LINE "Synchronous Exception at .* while RunFaultException.efi started"
              "0x[0-9a-f]+ is RunFaultException.efi\\+0x[0-9a-f]+: FaultDriverEntry at .*kit/run/fault_driver.c:${fault_line}$"
  ARGS ${fault_dir}/RunFaultException.efi)
zelsys_run_test(timeout 7
  EXPECT_LINE "the entry of RunFaultSpin.efi did not return"
  ARGS --timeout 8 ${fault_dir}/RunFaultSpin.efi)

# The sample driver (boards/target.yaml's devices): an attach by ID and one
# by name, with the sample's interface version.
if(ZELSYS_SAMPLE_IMAGE)
  zelsys_run_test(sample 0
    EXPECT_LINE "attach by ID 0x02000021 .*: RES_OK"
                "attach by name /core/hwengines/adc/pmic_0/vadc .*: RES_OK"
                "^\\[ZelSys\\] ZELLOG Device \\[0x2000021\\]: "
    ARGS ${ZELSYS_SAMPLE_IMAGE} --attach 0x02000021 --attach /core/hwengines/adc/pmic_0/vadc
         --interface-version 0x00010002)
  # A debugging run: GDB stops in the sample's Init, reads a local and the
  # values Init read from the database, and lets the run end.
  add_test(NAME zelsys_run_gdb
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/kit/run/gdb_check.py
                   --source ${CMAKE_SOURCE_DIR} --workdir ${CMAKE_BINARY_DIR}/zelsys-run/gdb --
                   ${ZELSYS_RUN_COMMAND} ${CMAKE_BINARY_DIR}/SampleDriverDebug.efi
                   --interface-version 0x00010002)
  set_tests_properties(zelsys_run_gdb PROPERTIES TIMEOUT 200 SKIP_RETURN_CODE 77
                                                 LABELS zelsys_run)
endif()

# The block read benchmark (tools/blk_bench.py, BlkBench.efi started with
# --then) runs, and reads the same bytes from two virtio-mmio disks that hold
# one image, one served by our block driver (samples/virtio_blk/, qemu-virt
# board), the other by the firmware's. One small pass; no figure is judged
# (docs/performance.md's are taken by hand).
if(ZELSYS_BOARD_QEMU_VIRT)
  add_test(NAME blk_bench_runs
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/blk_bench.py
                   --bench ${CMAKE_BINARY_DIR}/BlkBench.efi --mib 1 --reps 1
                   --driver ${CMAKE_BINARY_DIR}/VirtioBlkDriver.efi --attach virtio-blk
                   --workdir ${CMAKE_BINARY_DIR}/zelsys-run/blk_bench -- ${ZELSYS_RUN_COMMAND})
  set_tests_properties(blk_bench_runs PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
                                                 LABELS zelsys_run)
endif()
