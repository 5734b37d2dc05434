# quorbit_module(NAME DIR <dir> [DEPS <targets>...])
# Builds every .cpp of DIR (not recursing) into a static library named NAME.
# Headers are included as "<folder>/<file>.hpp" relative to src/.
function(quorbit_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/linux)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUORBIT_MODULES ${name})
endfunction()

# quorbit_test(NAME [SERIAL] [DEPS <targets>...] [LABELS <labels>...] [LAUNCHER <command>...])
# One GoogleTest executable from every .cpp in the calling folder. It always
# runs (for discovery too) in a PID namespace of its own
# (tests/support/in-pidns.sh), so every helper process it starts dies with it;
# LAUNCHER runs inside that, e.g. a private network namespace.
# SERIAL: CTest runs each of its tests alone, for tests that need the whole
# machine (real-time audio in several processes).
function(quorbit_test name)
  cmake_parse_arguments(T "SERIAL" "" "DEPS;LABELS;LAUNCHER" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources} $<TARGET_OBJECTS:quorbit_settings_test>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/linux ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} test_support GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM test_pch)
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  # A test file's own code needs no optimising, and compiles in half the time
  # without it; the code under test keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -Og)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/bin/sh;${PROJECT_SOURCE_DIR}/tests/support/in-pidns.sh;${T_LAUNCHER}")
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
