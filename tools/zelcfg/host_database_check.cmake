# Installs the host database reader (component devicetree_host) into a
# fresh prefix, builds a C program against that prefix alone and runs it
# on a real board's tree.
#   cmake -DBUILD=<tree> -DPREFIX=<dir> -DCC=<c compiler> -DSOURCE=<c file>
#         -DDTB=<board.dtb> -P host_database_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component devicetree_host
                        --prefix ${PREFIX}
                RESULT_VARIABLE Result OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "install failed: ${Result}")
endif()
execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -I${PREFIX}/include ${SOURCE}
                        -L${PREFIX}/lib -lzelsys_dt_host -Wl,-rpath,${PREFIX}/lib
                        -o ${PREFIX}/host_database_c_test
                RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the C program does not build against the installed package")
endif()
execute_process(COMMAND ${PREFIX}/host_database_c_test ${DTB} RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the C program failed: ${Result}")
endif()
