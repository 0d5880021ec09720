# Builds the console page (run by the custom command in CMakeLists.txt with cmake -P).
# Installs the page's pinned packages first when they are missing or older than the lock file,
# so a fresh checkout builds without a separate step.

foreach(var NPM SOURCE_DIR OUT_DIR RELAY_HOST VISTREL_HOST ACCOUNT_ORIGIN)
    if("${${var}}" STREQUAL "")
        message(FATAL_ERROR "build-page.cmake: ${var} is not set")
    endif()
endforeach()

set(modules "${SOURCE_DIR}/node_modules")
if(NOT EXISTS "${modules}/.bin/vite" OR "${SOURCE_DIR}/package-lock.json" IS_NEWER_THAN "${modules}")
    message(STATUS "Installing the console page's packages (npm ci)")
    execute_process(
        COMMAND "${NPM}" ci --no-audit --no-fund
        WORKING_DIRECTORY "${SOURCE_DIR}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "npm ci failed in ${SOURCE_DIR}")
    endif()
    file(TOUCH "${modules}")
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env
        "NODE_DEFAULT_RELAY_HOST=${RELAY_HOST}"
        "NODE_DEFAULT_VISTREL_HOST=${VISTREL_HOST}"
        "NODE_ACCOUNT_SERVICE_ORIGIN=${ACCOUNT_ORIGIN}"
        "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --logLevel warn
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the console page did not build")
endif()
