# Runs wire_probe on a file of frames; compares its output and exit status with the expected ones.
# cmake -DPROBE=<tool> -DCASES=<input> -DEXPECTED=<expected output> -DACTUAL=<scratch file>
#       [-DSTATUS=<expected exit status, 0 unless given>] -P run_wire_probe.cmake
if(NOT DEFINED STATUS)
    set(STATUS 0)
endif()
execute_process(
    COMMAND ${PROBE}
    INPUT_FILE ${CASES}
    OUTPUT_VARIABLE actual
    RESULT_VARIABLE status)
file(WRITE ${ACTUAL} "${actual}")
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "wire_probe exited with ${status}, expected ${STATUS}; output in ${ACTUAL}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
    execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
    message(FATAL_ERROR "wire_probe output differs from ${EXPECTED} (actual output in ${ACTUAL})")
endif()
