# Helpers for tests, benchmarks and fuzzers, so that every module registers them the same way.
include(GoogleTest)

# While a module is being written its test list can run ahead of its files; a missing source is
# left out with a warning so that the rest of the tree still configures.
set(KO_STRICT_SOURCES OFF CACHE BOOL "Fail configuration when a listed test source is missing")
function(ko_existing_sources var)
  set(kept)
  foreach(src ${ARGN})
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(EXISTS ${path} OR KO_STRICT_SOURCES)
      list(APPEND kept ${src})
    else()
      message(WARNING "${src} is listed but missing; left out")
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# ko_add_gtest(NAME SOURCES src... LIBS lib... [LABELS l...])
# Builds one GoogleTest binary and registers each of its test cases with CTest.
function(ko_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  ko_existing_sources(T_SOURCES ${T_SOURCES})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()

# ko_add_fuzzer(NAME SOURCES src... LIBS lib... [CORPUS dir])
# Builds one libFuzzer target and registers a bounded run of it as a test. A committed seed
# corpus (CORPUS) is read after the working corpus of the build, which takes the new inputs.
set(KO_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs inside the test suite")
function(ko_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${KO_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=2048 -print_final_stats=1 ${corpus} ${F_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120
                       FIXTURES_REQUIRED fuzzcorpus.${name})
  add_test(NAME fuzzcorpus.${name} COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
  set_tests_properties(fuzzcorpus.${name} PROPERTIES FIXTURES_SETUP fuzzcorpus.${name})
endfunction()

# ko_add_benchmark(NAME SOURCES src... LIBS lib...)
function(ko_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Adds every immediate subdirectory of the current source directory that has a CMakeLists.txt.
function(ko_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The .cpp files of the given directories; a library whose module
# files have not arrived yet still builds, from one empty translation unit.
# ko_glob_sources(VAR dir... [EXCLUDE regex])
function(ko_glob_sources var)
  cmake_parse_arguments(G "" "EXCLUDE" "" ${ARGN})
  set(found)
  foreach(dir ${G_UNPARSED_ARGUMENTS})
    file(GLOB part CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND found ${part})
  endforeach()
  if(G_EXCLUDE AND found)
    list(FILTER found EXCLUDE REGEX "${G_EXCLUDE}")
  endif()
  if(NOT found)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/empty_module.cpp)
    file(WRITE ${empty} "// placeholder until the module's sources exist\n")
    set(found ${empty})
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
