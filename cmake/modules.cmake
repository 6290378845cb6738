# vorn_module(NAME LABEL label [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE file.cpp ...])
#
# One folder is one target: the folder's *.cpp (without *_test, *_qtest, *_fuzz, *_bench)
# make the static library NAME; its *_test.cpp make NAME_test, registered with
# CTest under LABEL; each *_fuzz.cpp makes a libFuzzer program when VORN_FUZZ is on.
# EXCLUDE leaves named sources of the folder out of the library (they belong
# to another target of the folder). Sub-folders that hold a CMakeLists.txt are
# added afterwards.
function(vorn_module name)
  cmake_parse_arguments(M "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(_(test|qtest|fuzz|bench)|/main)\\.(cpp|c)$")
  foreach(x ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    # Hidden (the project's preset): a format module links its own copy,
    # invisible to the program and the other modules; the state they share
    # goes through the program's table (platform/program_host.h).
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC vorn_build_options Threads::Threads ${M_DEPS})
    if(M_PRIVATE_DEPS)
      target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE vorn_build_options Threads::Threads ${M_DEPS} ${M_PRIVATE_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests AND BUILD_TESTING AND NOT VORN_FUZZ)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_PRIVATE_DEPS} ${M_TEST_DEPS} vorn_testkit
      GTest::gmock)
    target_link_libraries(${name}_test PRIVATE GTest::gtest_main)
    gtest_discover_tests(${name}_test
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${M_LABEL}
                 ENVIRONMENT "VORN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ASAN_OPTIONS=detect_leaks=1"
                 TIMEOUT 600)
  endif()

  if(VORN_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${name} ${M_PRIVATE_DEPS})
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()

  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vorn_program_module(NAME SOURCE LIBS...): the shared object "NAME.so" in the
# build tree's lib/vorn, loaded at run time (platform/lazy_library.h). It
# exports its C entry alone (default visibility); the vorn code it links is
# its own hidden copy.
function(vorn_program_module name source)
  add_library(${name} MODULE ${source})
  set_property(GLOBAL APPEND PROPERTY VORN_PROGRAM_MODULES ${name})
  target_link_libraries(${name} PRIVATE ${ARGN} vorn_build_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/vorn)
  # The C entry (named Vorn...) alone is exported; template code of the
  # standard library it instantiates stays inside.
  target_link_options(${name} PRIVATE -Wl,--as-needed
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/program_module.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/program_module.map)
  # clang leaves the sanitizer runtimes out of shared objects in the fuzz build.
  if(NOT VORN_FUZZ)
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
