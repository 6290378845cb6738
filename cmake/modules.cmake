# The shared core: the folders that the program, the render tool, the tests
# and the format modules all reach are compiled once into libvorn_core.so, in
# the program's library folder beside the modules, so that everything one per
# process (the log, the settings, the counters, the renderer...) is one object
# reached by plain calls. A folder of the core is an OBJECT library NAME_core
# whose objects go into vorn_core; NAME itself is an interface that links the
# core. Files that use a heavy library (LAZY in vorn_module) stay out of the
# core, in NAME_lazy, linked by the modules and the folder's tests.
set(VORN_CORE_FOLDERS vorn_platform vorn_engine_io vorn_engine_dsp vorn_engine vorn_display
  vorn_chips vorn_huc6280 vorn_lr35902 vorn_m68k vorn_formats vorn_formats_mdx vorn_formats_midi
  vorn_selector vorn_gamemusic vorn_gamemusic_spc vorn_gamemusic_psx vorn_gamemusic_gym
  vorn_gamemusic_nez vorn_gamemusic_arcade vorn_konami_gx)

add_library(vorn_core SHARED)
# It needs only system libraries: no search path of its own.
set_target_properties(vorn_core PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/vorn
  SKIP_BUILD_RPATH ON)
target_link_libraries(vorn_core PRIVATE vorn_build_options Threads::Threads)
# Calls inside the core bind inside it (nothing interposes our own code), and
# the libraries a folder names but the core never calls are not loaded; its
# relative relocations are packed, as the programs', for a quick start.
target_link_options(vorn_core PRIVATE -Wl,--as-needed -Wl,-Bsymbolic-functions -Wl,-z,pack-relative-relocs)
# clang leaves the sanitizer runtimes out of shared objects in the fuzz build.
if(NOT VORN_FUZZ)
  target_link_options(vorn_core PRIVATE -Wl,-z,defs)
endif()
# Which build the core is: a module of another build refuses to serve
# (shell/registry/format_modules.h). One token per build tree.
if(NOT VORN_BUILD_TOKEN)
  string(RANDOM LENGTH 16 token)
  set(VORN_BUILD_TOKEN ${token} CACHE INTERNAL "this build tree's token")
endif()
set(VORN_BUILD_ID "${PROJECT_VERSION}-${VORN_BUILD_TOKEN}")

# vorn_module(NAME LABEL label [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [EXCLUDE file.cpp ...]
#             [LAZY file.cpp ...])
#
# One folder is one target: the folder's *.cpp (without *_test, *_qtest, *_fuzz, *_bench)
# make the library NAME (in the core when NAME is in VORN_CORE_FOLDERS, else
# static); its *_test.cpp make NAME_test, registered with
# CTest under LABEL; each *_fuzz.cpp makes a libFuzzer program when VORN_FUZZ is on.
# EXCLUDE leaves named sources of the folder out of the library (they belong
# to another target of the folder). LAZY names the sources of a core folder
# that call a heavy library: the static NAME_lazy. Sub-folders that hold a
# CMakeLists.txt are added afterwards.
function(vorn_module name)
  cmake_parse_arguments(M "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;LAZY" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(_(test|qtest|fuzz|bench)|/main)\\.(cpp|c)$")
  foreach(x ${M_EXCLUDE} ${M_LAZY})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  set(own ${name})
  if(name IN_LIST VORN_CORE_FOLDERS)
    vorn_core_folder(${name} "${srcs}" "${M_DEPS}" "${M_PRIVATE_DEPS}" "${M_LAZY}")
    if(M_LAZY)
      set(own ${name} ${name}_lazy)
    endif()
  elseif(srcs)
    add_library(${name} STATIC ${srcs})
    # Hidden (the project's preset): only the programs and tests link it.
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
    target_link_libraries(${name}_test PRIVATE ${own} ${M_PRIVATE_DEPS} ${M_TEST_DEPS} vorn_testkit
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
      target_link_libraries(${fname} PRIVATE ${own} ${M_PRIVATE_DEPS})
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

# A folder of the core (see VORN_CORE_FOLDERS): its objects compiled for the
# core, exported, and NAME an interface that links the core.
function(vorn_core_folder name srcs deps private_deps lazy)
  set(object_deps "")
  foreach(d ${deps})
    if(d IN_LIST VORN_CORE_FOLDERS)
      list(APPEND object_deps ${d}_usage)
    else()
      list(APPEND object_deps ${d})
    endif()
  endforeach()
  # Only for the usage (include folders, flags) of the folder's own files.
  add_library(${name}_usage INTERFACE)
  target_include_directories(${name}_usage INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_usage INTERFACE vorn_build_options Threads::Threads ${object_deps})
  if(srcs)
    add_library(${name}_core OBJECT ${srcs})
    set_target_properties(${name}_core PROPERTIES CXX_VISIBILITY_PRESET default
      VISIBILITY_INLINES_HIDDEN OFF)
    target_compile_options(${name}_core PRIVATE -fno-semantic-interposition)
    target_link_libraries(${name}_core PUBLIC ${name}_usage PRIVATE ${private_deps})
    target_link_libraries(vorn_core PRIVATE ${name}_core)
  endif()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${name}_usage vorn_core)
  if(lazy)
    list(TRANSFORM lazy PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_library(${name}_lazy STATIC ${lazy})
    target_link_libraries(${name}_lazy PUBLIC ${name} PRIVATE ${private_deps})
  endif()
endfunction()

# vorn_program_module(NAME SOURCE LIBS...): the shared object "NAME.so" in the
# build tree's lib/vorn, loaded at run time (platform/lazy_library.h). It
# exports its C entry alone (default visibility); the vorn code it reaches is
# the core's, found beside it.
function(vorn_program_module name source)
  add_library(${name} MODULE ${source})
  set_property(GLOBAL APPEND PROPERTY VORN_PROGRAM_MODULES ${name})
  target_link_libraries(${name} PRIVATE ${ARGN} vorn_build_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/vorn INSTALL_RPATH "$ORIGIN")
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
