option(VORN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VORN_FUZZ "Build libFuzzer targets (clang)" OFF)
option(VORN_BENCH "Build benchmarks" OFF)
# Off: the program alone, without GoogleTest, pasmo or the cross compilers.
option(BUILD_TESTING "Build the tests" ON)
option(VORN_TSAN "Build with ThreadSanitizer (not with VORN_SANITIZE or VORN_FUZZ)" OFF)

# Every vorn target links this for warnings and sanitizer flags.
add_library(vorn_build_options INTERFACE)
target_compile_options(vorn_build_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<CONFIG:Debug>:-O1>)
if(VORN_SANITIZE)
  target_compile_options(vorn_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vorn_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(VORN_TSAN)
  if(VORN_SANITIZE OR VORN_FUZZ)
    message(FATAL_ERROR "VORN_TSAN cannot be combined with VORN_SANITIZE or VORN_FUZZ")
  endif()
  target_compile_options(vorn_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vorn_build_options INTERFACE -fsanitize=thread)
  # Every program gets the pthread_mutex_clocklock shim (tests/tsan/clocklock.cpp).
  target_sources(vorn_build_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${PROJECT_SOURCE_DIR}/tests/tsan/clocklock.cpp>)
endif()
if(VORN_FUZZ)
  target_compile_options(vorn_build_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(vorn_build_options INTERFACE -fsanitize=address,undefined)
endif()

# Read-only assets of the build tree (skins, web templates, demo songs).
set(VORN_BUILD_DATA_DIR ${CMAKE_BINARY_DIR}/assets)
