# Shared build helpers. Every subsystem library and test goes through these so
# warnings, sanitizers and test registration stay uniform.

set(VELQUOR_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(VELQUOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Tests that cannot hold under the sanitizers skip on this.
  add_compile_definitions(VELQUOR_SANITIZED=1)
endif()

# velquor_library(NAME SOURCES a.cpp ... [DEPS lib ...] [PUBLIC_HEADERS a.h ...])
# PUBLIC_HEADERS are the library's face: the only headers of its folder that
# code in other folders (each folder with a CMakeLists.txt is one unit) may
# include; the rest are its own. Includes name paths from the tree's root, so
# the include folder stays the root and scripts/check-conventions enforces
# the lists (Conventions.TreeKeepsThem).
function(velquor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_HEADERS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELQUOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velquor_test(NAME SOURCES a_test.cpp ... [DEPS lib ...])
# One gtest executable per subsystem; ctest sees each TEST as its own case.
function(velquor_test name)
  if(NOT VELQUOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELQUOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velquor_test_main GTest::gtest GTest::gmock Threads::Threads)
  # Tests that share one resource (e.g. virtual displays, heavy to start
  # several at once) name it and run one at a time.
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests find built files from their own executable's path
  # (testing/built_files.h) and sources through a definition; each one
  # requires the check that the user's own folders stay untouched.
  target_compile_definitions(${name} PRIVATE VELQUOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED velquor_user_folders ${lock})
endfunction()

# velquor_benchmark(NAME SOURCES a_bench.cpp ... [DEPS lib ...])
# Benchmarks are built but never run by ctest; scripts/bench runs them.
function(velquor_benchmark name)
  if(NOT VELQUOR_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Benchmarks find built files from their own path (testing/built_files.h).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velquor_built_files benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# velquor_fuzzer(NAME SOURCES a_fuzz.cpp ... [DEPS lib ...] [CORPUS folder])
# libFuzzer targets exist only in the asan preset (clang). Each is also
# registered as a short ctest run so CI exercises it briefly. A CORPUS
# folder (beside the CMakeLists) seeds the run; what the fuzzer finds goes
# to a folder in the build tree, never into the sources.
function(velquor_fuzzer name)
  if(NOT VELQUOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(seconds $ENV{VELQUOR_FUZZ_SECONDS})
  if(NOT seconds)
    set(seconds 10)
  endif()
  set(corpus "")
  if(ARG_CORPUS)
    set(found ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
    file(MAKE_DIRECTORY ${found})
    set(corpus ${found} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=${seconds} -rss_limit_mb=2048 ${corpus})
  # Fuzzers have their own main: their user folders are set here instead.
  set(home ${CMAKE_BINARY_DIR}/fuzz-home)
  set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED velquor_user_folders
    ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache")
endfunction()
