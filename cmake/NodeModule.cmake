# node_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Declares the static library `node_<NAME>` of one module under src/<NAME>. Its public include root is
# src/, so code includes "core/json.hpp", "net/http_client.hpp" and so on.
function(node_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(node_${name} STATIC ${ARG_SOURCES})
    target_include_directories(node_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(node_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    add_library(node::${name} ALIAS node_${name})
    # g++ 12 inlines Asio's recycling coroutine-frame allocator into some coroutines and then
    # reports the frame's own operator delete as mismatched with the global operator new; both
    # sides are the frame's own allocator, so the warning is false. It is a usage requirement of
    # every module, so the tests, benchmarks and fakes that run coroutines over one get it too.
    target_compile_options(node_${name}
        PUBLIC $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-mismatched-new-delete>)
endfunction()

# node_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable with the shared test support (tests/support); every test case is
# registered with ctest under the given labels (unit by default).
function(node_add_test name)
    # Configurations without tests (the fuzz preset) still walk tests/<module>: declare nothing there.
    if(NOT NODE_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Window tests need the window layer and a display; a build without NODE_BUILD_GUI has neither.
    if("gui" IN_LIST ARG_LABELS AND NOT NODE_BUILD_GUI)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} node::test_support GTest::gmock
        GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# node_add_fuzzer(NAME SOURCES ... [LIBS ...])
# One libFuzzer target (fuzz preset only), linked with the module libraries it reads with; it
# joins `fuzz_targets`. Its seed inputs live in tests/<module>/fuzz_corpus/<NAME>/.
function(node_add_fuzzer name)
    if(NOT NODE_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})
endfunction()
