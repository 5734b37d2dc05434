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

# quorbit_test(NAME [DEPS <targets>...])
# One GoogleTest executable from every .cpp in the calling folder.
function(quorbit_test name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources} $<TARGET_OBJECTS:quorbit_settings_test>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/linux ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QUORBIT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORBIT_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
