# vistrel_add_test(<name> SOURCES ... [LIBS ...] [LABELS fast|slow|desktop ...] [THREADED])
# One GoogleTest program per module; its cases are registered one by one with CTest.
# Select with regular expressions: ctest -L fast, -L threaded, -LE desktop.
# THREADED marks programs that also run under ThreadSanitizer.
function(vistrel_add_test name)
  cmake_parse_arguments(T "THREADED" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS fast)
  endif()
  if(T_THREADED)
    list(APPEND T_LABELS threaded)
  endif()
  # gtest_discover_tests flattens a list of labels into separate properties, so the labels travel
  # as one word ("slow_threaded"); ctest -L takes a regular expression, so -L threaded still finds it.
  list(JOIN T_LABELS "_" T_LABEL)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  add_dependencies(${name} vistrel_fixtures)
  target_link_libraries(${name} PRIVATE ${T_LIBS} vistrel_test_support vistrel_warnings)
  if(T_THREADED)
    set_property(GLOBAL APPEND PROPERTY VISTREL_THREADED_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "VISTREL_FIXTURES=${VISTREL_FIXTURE_DIR}")
endfunction()

include(GoogleTest)
