# Shared build helpers: warnings, sanitizers and the per-area library/test functions.

# Parallel compiles are capped by the memory available at configure time (about
# 1.5 GB per compile of our heavier translation units), so that builds on a
# busy or small machine slow down instead of failing.
cmake_host_system_information(RESULT _avail_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR _mem_jobs "${_avail_mb} / 1500")
if(_mem_jobs LESS 1)
  set(_mem_jobs 1)
endif()
if(_mem_jobs GREATER _cores)
  set(_mem_jobs ${_cores})
endif()
set_property(GLOBAL PROPERTY JOB_POOLS tovelin_compile=${_mem_jobs})
set(CMAKE_JOB_POOL_COMPILE tovelin_compile)

add_library(tovelin_options INTERFACE)
target_compile_options(tovelin_options INTERFACE -Wall -Wextra)
target_include_directories(tovelin_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer, and
  # clang reports that inside the library's header at every use of stable_sort,
  # where no pragma of ours can reach (later libstdc++ silences it itself). Only
  # with such a library does clang leave deprecated uses to g++, which still
  # reports ours.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -Werror=deprecated-declarations)
  check_cxx_source_compiles([[
    #include <algorithm>
    int main() { int a[2] = {2, 1}; std::stable_sort(a, a + 2); return a[0]; }
  ]] TOVELIN_STABLE_SORT_WITHOUT_DEPRECATION)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT TOVELIN_STABLE_SORT_WITHOUT_DEPRECATION)
    target_compile_options(tovelin_options INTERFACE -Wno-deprecated-declarations)
  endif()
endif()
if(TOVELIN_SANITIZE)
  target_compile_options(tovelin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS)
  target_link_options(tovelin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVELIN_FUZZ needs clang (libFuzzer); configure with CXX=clang++-19")
  endif()
  # Coverage feedback for libFuzzer in every library; the harnesses link the fuzzer's main.
  target_compile_options(tovelin_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# tovelin_add_area(NAME <target> DEPS <libs...>)
# One static library per area: every .cpp below the calling directory.
function(tovelin_add_area)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${srcs})
  target_link_libraries(${ARG_NAME} PUBLIC tovelin_options ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TOVELIN_AREA_LIBRARIES ${ARG_NAME})
endfunction()

# tovelin_add_area_tests(NAME <test-exe> DEPS <libs...>)
# One GoogleTest executable per test folder: every *_test.cpp below the calling directory.
function(tovelin_add_area_tests)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  foreach(dep ${ARG_DEPS})
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${ARG_NAME} needs ${dep}, which this build leaves out: add its area to TOVELIN_AREAS")
    endif()
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${ARG_NAME} ${srcs})
  # Shared test helpers are included as "support/...".
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
  target_link_libraries(${ARG_NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_DEPS}>"
                        GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "TOVELIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# TOVELIN_AREAS restricts the build to some areas (e.g. "common;vesk;zarnic/relations"),
# so that work on one area is not held up by another; empty means every area. The
# libraries of the areas a listed area needs are built too; tests only for the listed ones.
set(TOVELIN_AREAS "" CACHE STRING "Areas to build (paths under src/), empty for all")

# The areas each area links directly (paths under src/). The configure step checks
# this table against the libraries' link lists (see src/CMakeLists.txt).
set(TOVELIN_AREA_DEPS_common "")
set(TOVELIN_AREA_DEPS_ast common)
set(TOVELIN_AREA_DEPS_typing ast)
set(TOVELIN_AREA_DEPS_engine_rules ast common)
set(TOVELIN_AREA_DEPS_model engine_rules typing ast common)
set(TOVELIN_AREA_DEPS_vesk common)
set(TOVELIN_AREA_DEPS_zarnic/relations common)
set(TOVELIN_AREA_DEPS_zarnic/frontend common)
set(TOVELIN_AREA_DEPS_zarnic/query zarnic/relations common)
set(TOVELIN_AREA_DEPS_zarnic/join zarnic/query zarnic/relations common)
set(TOVELIN_AREA_DEPS_zarnic/bridge zarnic/join zarnic/query zarnic/relations common)
set(TOVELIN_AREA_DEPS_zarnic/core zarnic/bridge zarnic/join zarnic/query zarnic/relations zarnic/frontend common)
set(TOVELIN_AREA_DEPS_zarnic/experimental zarnic/core zarnic/frontend common)
set(TOVELIN_AREA_DEPS_compiler/ir ast common)
set(TOVELIN_AREA_DEPS_compiler/values vesk model typing ast common)
set(TOVELIN_AREA_DEPS_compiler/eval compiler/values compiler/ir model typing ast common)
set(TOVELIN_AREA_DEPS_compiler/compile compiler/eval compiler/values compiler/ir vesk model typing ast common)
set(TOVELIN_AREA_DEPS_generation compiler/compile compiler/eval compiler/values compiler/ir vesk model typing ast common)
set(TOVELIN_AREA_DEPS_protobuf model typing ast common)
set(TOVELIN_AREA_DEPS_latex model engine_rules typing ast common)
set(TOVELIN_AREA_DEPS_python compiler/compile generation latex model typing ast common)

# TOVELIN_BUILT_AREAS: the listed areas and everything they need, transitively.
set(TOVELIN_BUILT_AREAS ${TOVELIN_AREAS})
if(TOVELIN_BUILD_PYTHON)
  list(APPEND TOVELIN_BUILT_AREAS python)
endif()
set(_pending ${TOVELIN_BUILT_AREAS})
while(_pending)
  list(POP_FRONT _pending _area)
  foreach(_dep IN LISTS TOVELIN_AREA_DEPS_${_area})
    if(NOT _dep IN_LIST TOVELIN_BUILT_AREAS)
      list(APPEND TOVELIN_BUILT_AREAS ${_dep})
      list(APPEND _pending ${_dep})
    endif()
  endforeach()
endwhile()

# Sets <out> to TRUE when the library of the area at <path> (relative to src/) is built.
function(tovelin_area_enabled path out)
  if(TOVELIN_AREAS STREQUAL "" OR path IN_LIST TOVELIN_BUILT_AREAS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to TRUE when the tests of the area at <path> are built.
function(tovelin_area_tests_enabled path out)
  if(TOVELIN_AREAS STREQUAL "" OR path IN_LIST TOVELIN_AREAS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds every test folder below the calling directory whose area is built.
function(tovelin_add_child_dirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR}/tests/cpp ${dir})
    tovelin_area_tests_enabled(${area} enabled)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND (enabled OR child STREQUAL "zarnic" OR child STREQUAL "compiler"))
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
