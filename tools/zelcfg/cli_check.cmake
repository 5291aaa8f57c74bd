# Runs zelcfg on a faulty description and checks that it fails with a
# located message and leaves no output behind. Called by CTest with
# -DZELCFG=<path> -DWORK_DIR=<dir>.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/bad.yaml "devices:\n  - id: 0\n    properties:\n      - [A, u32, 1]\n      - [A, u32, 2]\n")
execute_process(
  COMMAND ${ZELCFG} compile ${WORK_DIR}/bad.yaml -o ${WORK_DIR}/out.cpp --blob ${WORK_DIR}/out.bin
  RESULT_VARIABLE Result
  ERROR_VARIABLE Errors)
if(NOT Result EQUAL 1)
  message(FATAL_ERROR "zelcfg exited with ${Result}, expected 1")
endif()
if(NOT Errors MATCHES "bad.yaml:5:10: error: duplicate key 'A'")
  message(FATAL_ERROR "unexpected message: ${Errors}")
endif()
file(GLOB Left ${WORK_DIR}/out.*)
if(Left)
  message(FATAL_ERROR "a failed compile left output: ${Left}")
endif()
