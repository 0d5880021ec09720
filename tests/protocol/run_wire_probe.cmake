# Runs wire_probe on a file of frames and compares its output with the expected file.
# cmake -DPROBE=<tool> -DCASES=<input> -DEXPECTED=<expected output> -DACTUAL=<scratch file> -P run_wire_probe.cmake
execute_process(
    COMMAND ${PROBE}
    INPUT_FILE ${CASES}
    OUTPUT_VARIABLE actual
    RESULT_VARIABLE status)
file(WRITE ${ACTUAL} "${actual}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "wire_probe exited with ${status}; output in ${ACTUAL}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
    execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
    message(FATAL_ERROR "wire_probe output differs from ${EXPECTED} (actual output in ${ACTUAL})")
endif()
