# Static archives of the libraries the program links (see CONVENTIONS "Start-up").
find_library(TAVORO_RE2_A NAMES libre2.a re2 REQUIRED)
find_library(TAVORO_Z_A NAMES libz.a z REQUIRED)
find_library(TAVORO_PUGIXML_A NAMES libpugixml.a pugixml REQUIRED)
find_package(Threads REQUIRED)

# tavoro_library(<name> SOURCES ... [DEPS ...])  -> static library tavoro_<name>
function(tavoro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavoro_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(tavoro_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tavoro_test(<name> SOURCES ... [DEPS ...])  -> one GoogleTest executable registered with CTest
function(tavoro_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name}_test)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TAVORO_BINARY=$<TARGET_FILE:tavoro>;TAVORO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tavoro_package(<name> [DEPS ...]): the folder's *.cpp become tavoro_<name>; its *_test.cpp one test
# executable <name>_test; *_fuzz.cpp and *_bench.cpp are left to their own targets.
function(tavoro_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "_(fuzz|bench)\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  tavoro_library(${name} SOURCES ${lib_sources} DEPS ${ARG_DEPS})
  if(test_sources)
    tavoro_test(${name} SOURCES ${test_sources} DEPS tavoro_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
