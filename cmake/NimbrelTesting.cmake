# One way to add a test: every test runs inside tests/support/isolated-env.sh, which gives it its
# own HOME, XDG_* folders and TMPDIR, and every test has a CTest timeout so a deadlock fails loudly.

set(NIMBREL_ISOLATED_ENV "${CMAKE_SOURCE_DIR}/tests/support/isolated-env.sh")
set(NIMBREL_PYTHON "/usr/bin/python3" CACHE FILEPATH "Debian's Python, which has the oracle modules")
# The written CTest timeouts are what a test needs on a quiet machine, with room. They only guard
# against a hang, so they stretch by this factor: `ctest -j` on a machine busy with other work
# (measured: every core taken by stress-ng beside `ctest -j8`) runs a test several times slower.
set(NIMBREL_TEST_TIMEOUT_FACTOR 3 CACHE STRING "Multiplier of every test's CTest timeout")
# What one test under Xvfb (label "xvfb": a real scene graph drawn by Mesa in software, under
# sanitizers) counts for against `ctest -j`. Counting it as two made the suite slower and no
# steadier on a loaded machine (docs/architecture.md), so it counts as one.
set(NIMBREL_XVFB_TEST_PROCESSORS 1 CACHE STRING "CTest PROCESSORS of each test labelled xvfb")
# Window tests run on an X server of their own, started by this runner: `xvfb-run -a` gives a
# test another test's display when many start at once.
find_program(NIMBREL_XVFB Xvfb REQUIRED)
find_program(NIMBREL_XAUTH xauth REQUIRED)
set(NIMBREL_XVFB_RUN "${CMAKE_SOURCE_DIR}/tests/support/run-in-xvfb.sh")
find_program(NIMBREL_UMOCKDEV_WRAPPER umockdev-wrapper DOC "umockdev's wrapper (Debian package umockdev)")

# nimbrel_add_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>] [LABELS <l...>]
#                  [ENVIRONMENT <VAR=value...>] [FIXTURES <file...>] [UMOCKDEV]
#                  [LOAD_SEEDS <seed...>] [LOAD_TIMEOUT <s>])
# FIXTURES are checked at configure time: a missing fixture fails the configure step.
# UMOCKDEV runs the command under umockdev-wrapper, for tests that use the simulated USB bus
# (tests/support/usb, NimbrelUsbTestbed); it also gets the label "umockdev".
# LOAD_SEEDS adds a copy <name>_load<seed> per seed that runs under load on demand
# (tests/support/LoadOnDemand.h) with the label "load" and one run of the test at a time (copies
# of a window test would dial the same fixed addresses). A copy's timeout is LOAD_TIMEOUT (what
# the copy needs on a quiet machine, with room; the test's own TIMEOUT when not given) times the
# timeout factor, once: the held thread and slowed animations make some tests (QML with many
# transitions) four times slower, others hardly slower at all, so no one multiplier fits them.
function(nimbrel_add_test)
    cmake_parse_arguments(T "UMOCKDEV" "NAME;TIMEOUT;LOAD_TIMEOUT" "COMMAND;LABELS;ENVIRONMENT;FIXTURES;LOAD_SEEDS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(T_LOAD_SEEDS)
        set(copy_args COMMAND ${T_COMMAND} LABELS ${T_LABELS} load FIXTURES ${T_FIXTURES})
        if(T_UMOCKDEV)
            list(APPEND copy_args UMOCKDEV)
        endif()
        set(copy_timeout ${T_TIMEOUT})
        if(T_LOAD_TIMEOUT)
            set(copy_timeout ${T_LOAD_TIMEOUT})
        endif()
        foreach(seed IN LISTS T_LOAD_SEEDS)
            nimbrel_add_test(NAME ${T_NAME}_load${seed} TIMEOUT ${copy_timeout} ${copy_args}
                ENVIRONMENT ${T_ENVIRONMENT} NIMBREL_TEST_LOAD=${seed})
            set_property(TEST ${T_NAME}_load${seed} APPEND PROPERTY RESOURCE_LOCK ${T_NAME})
        endforeach()
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${NIMBREL_TEST_TIMEOUT_FACTOR}")
    # Qt Test ends a test function after 300 s with a stack trace; a function may take most of
    # the test's own timeout, and its stack trace still comes before CTest's kill.
    math(EXPR function_timeout_ms "${T_TIMEOUT} * 900")
    foreach(f IN LISTS T_FIXTURES)
        if(NOT EXISTS "${f}")
            message(FATAL_ERROR "Test ${T_NAME}: missing fixture ${f}")
        endif()
    endforeach()
    set(wrapper)
    if(T_UMOCKDEV)
        if(NOT NIMBREL_UMOCKDEV_WRAPPER)
            message(FATAL_ERROR "Test ${T_NAME}: umockdev-wrapper not found (scripts/install-deps.sh installs umockdev)")
        endif()
        set(wrapper ${NIMBREL_UMOCKDEV_WRAPPER})
        # isolated-env.sh lets AddressSanitizer start behind the preloaded umockdev library.
        list(APPEND T_ENVIRONMENT NIMBREL_UMOCKDEV=1)
        list(APPEND T_LABELS umockdev)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${NIMBREL_ISOLATED_ENV} ${wrapper} ${T_COMMAND})
    if(T_LOAD_SEEDS)
        set_property(TEST ${T_NAME} APPEND PROPERTY RESOURCE_LOCK ${T_NAME})
    endif()
    if("xvfb" IN_LIST T_LABELS)
        set_property(TEST ${T_NAME} PROPERTY PROCESSORS ${NIMBREL_XVFB_TEST_PROCESSORS})
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};NIMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};NIMBREL_BINARY_DIR=${CMAKE_BINARY_DIR};NIMBREL_PYTHON=${NIMBREL_PYTHON};${T_ENVIRONMENT}")
endfunction()

# Every Qt test labelled "tsan" is also a dependency of this target, which the tsan build preset
# builds (the ThreadSanitizer run covers the threaded tests only).
if(NOT TARGET nimbrel_tsan_tests)
    add_custom_target(nimbrel_tsan_tests)
endif()

# nimbrel_add_qt_test(NAME <name> SOURCES <src...> [LIBS <lib...>] [TIMEOUT <s>] [LABELS <l...>]
#                     [UMOCKDEV] [LOAD_SEEDS <seed...>] [LOAD_TIMEOUT <s>])
# Builds a Qt Test executable linked with the test-support library and registers it. UMOCKDEV:
# see nimbrel_add_test; such a test usually links NimbrelUsbTestbed.
function(nimbrel_add_qt_test)
    cmake_parse_arguments(T "UMOCKDEV" "NAME;TIMEOUT;LOAD_TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES;LOAD_SEEDS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    if("tsan" IN_LIST T_LABELS)
        add_dependencies(nimbrel_tsan_tests ${T_NAME})
    endif()
    target_link_libraries(${T_NAME} PRIVATE NimbrelTestSupport Qt6::Test ${T_LIBS})
    set(extra)
    if(T_TIMEOUT)
        list(APPEND extra TIMEOUT ${T_TIMEOUT})
    endif()
    if(T_UMOCKDEV)
        list(APPEND extra UMOCKDEV)
    endif()
    if(T_LOAD_SEEDS)
        list(APPEND extra LOAD_SEEDS ${T_LOAD_SEEDS})
    endif()
    if(T_LOAD_TIMEOUT)
        list(APPEND extra LOAD_TIMEOUT ${T_LOAD_TIMEOUT})
    endif()
    nimbrel_add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${T_NAME}> ${extra}
        LABELS ${T_LABELS} ENVIRONMENT ${T_ENVIRONMENT} FIXTURES ${T_FIXTURES})
endfunction()
