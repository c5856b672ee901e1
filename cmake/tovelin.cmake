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
# A switch over an enumeration names every enumerator, even where it has a
# `default:` (for values read from outside), so that a new enumerator is a compile
# error at every switch that must handle it, for g++ and clang alike.
target_compile_options(tovelin_options INTERFACE -Werror=switch-enum)
target_include_directories(tovelin_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 judges maybe-uninitialized reads after inlining, so its reports come and go
  # with the inlining order (which a precompiled header changes), and it reports the
  # copies of absl's inlined vectors, whose unused inline storage is left unset on
  # purpose. Clang's uninitialized-use warnings, which do not depend on inlining, check
  # the same code in the clang build. (scripts/clang-check, which runs clang on the
  # g++ build's commands, drops the g++-only flags set here: keep its list in step.)
  target_compile_options(tovelin_options INTERFACE -Wno-maybe-uninitialized)
  # g++ collects its own garbage whenever its heap has grown by a third past a
  # small floor; most of our files then spend a few percent of their compile
  # time in collections that free little. A floor of 512 MB lets a typical file
  # finish without one, and a heavy file collects about twice as seldom. The
  # collector's settings change nothing in the code g++ generates.
  target_compile_options(tovelin_options INTERFACE --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer, and
  # clang reports that inside the library's header at every use of stable_sort,
  # where no pragma of ours can reach (later libstdc++ silences it itself). Only
  # with such a library does clang leave deprecated uses to g++, which still
  # reports ours. scripts/clang-check makes the same test.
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
if(TOVELIN_SANITIZE_THREAD)
  if(TOVELIN_SANITIZE)
    message(FATAL_ERROR "TOVELIN_SANITIZE_THREAD and TOVELIN_SANITIZE cannot be combined")
  endif()
  target_compile_options(tovelin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  target_link_options(tovelin_options INTERFACE -fsanitize=thread)
endif()
if(TOVELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVELIN_FUZZ needs clang (libFuzzer); configure with CXX=clang++-19")
  endif()
  # Coverage feedback for libFuzzer in every library; the harnesses link the fuzzer's main.
  target_compile_options(tovelin_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Test code is compiled for a quick build rather than for speed: most of a test
# file's compile time would go into optimising code that runs once, while the code
# under test sits in the libraries, which keep the build type's optimisation.
# Debug builds (the sanitizer runs) keep their own flags.
add_library(tovelin_test_options INTERFACE)
target_compile_options(tovelin_test_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Og>)

# Precompiled headers. Most of the compile time of a translation unit of the tree
# goes into the same headers (the standard library, fmt, absl and the node, type and
# error headers of the lower areas); a target that lists them parses them once, into
# a precompiled header that every one of its files loads instead. Off, every file
# parses its own includes again (e.g. for tools that read compile_commands.json and
# cannot load g++'s or another clang's precompiled headers).
option(TOVELIN_PCH "Precompile the headers that most files of a target include" ON)
if(TOVELIN_PCH AND CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # ccache caches clang's compiles that use a precompiled header only without its timestamp.
  target_compile_options(tovelin_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
endif()

# The standard headers that nearly every file includes, first in every list.
set(TOVELIN_PCH_STD <algorithm> <cmath> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <utility> <variant> <vector>)

# tovelin_precompile(<target> HEADERS <headers...> | FROM <target>)
# The target precompiles the headers (named as they are included, <area/file.h>,
# so that the generated prefix header does not depend on the checkout's path), or
# uses the precompiled header of FROM, a target with the same compile flags that
# is built whenever <target> is (typically an area it links).
function(tovelin_precompile target)
  cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
  if(NOT TOVELIN_PCH)
    return()
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  elseif(ARG_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()

# The files of a library compile in batches, as the tests' do (below): each batch is
# one translation unit, so the headers past the precompiled ones are parsed, and the
# inline functions and templates that its files share are instantiated and optimised,
# once per batch instead of once per file. Files of one batch share their namespaces:
# the helpers that a file keeps to itself (in an anonymous namespace or static) have
# names no other file of its library gives a helper of its own, so that none clashes
# with another's or takes over its calls as a better overload; files whose helpers share
# their names by design keep them in a namespace named after the file, around the
# anonymous one. A change to one file
# recompiles its batch; the areas with heavy files use smaller batches.
option(TOVELIN_UNITY "Compile the files of each area library in batches" ON)
# The batches include their files by paths relative to the source tree, so that two
# checkouts of one commit produce the same batch files and share a compiler cache.
set(CMAKE_UNITY_BUILD_RELOCATABLE ON)
set(TOVELIN_UNITY_BATCH 8 CACHE STRING "Files per batch of an area library that names no batch size of its own")

# tovelin_library_flags(<target>)
# A library's or the extension module's own flags: -O1 for TOVELIN_LIBRARIES_QUICK
# (after the build type's flags, so that it wins; Debug builds keep their own). The
# targets that share a precompiled header all take them, so that their flags agree.
function(tovelin_library_flags target)
  if(TOVELIN_LIBRARIES_QUICK)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  endif()
endfunction()

# tovelin_unity(<target> [BATCH <n>] [ALONE <patterns...>])
# The target's files compile in batches of BATCH files (TOVELIN_UNITY_BATCH when not
# given) when TOVELIN_UNITY is on; the files that the ALONE patterns match (globs
# relative to the calling directory) compile on their own: files whose helpers share
# their names by design, such as the rule files' term builders. A pattern that matches
# no file is an error, so that the lists cannot outlive their files.
function(tovelin_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "ALONE" ${ARGN})
  if(NOT TOVELIN_UNITY)
    return()
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${TOVELIN_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes every file of a batch but the batch's own for a header, and reports a
    # type of one of them with a field of an anonymous-namespace type as it would in a
    # header, which here is no fault. (A g++-only flag: scripts/clang-check drops it.)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(pattern ${ARG_ALONE})
    file(GLOB alone CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(NOT alone)
      message(FATAL_ERROR "tovelin_unity(${target}): ${pattern} names no file")
    endif()
    set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# tovelin_add_area(NAME <target> DEPS <libs...> [PCH <headers...> | PCH_FROM <area target>]
#                  [UNITY_BATCH <n>] [UNITY_ALONE <files...>])
# One static library per area: every .cpp below the calling directory. DEPS are
# the libraries the area links, the one place that says so: a build restricted to
# some areas (TOVELIN_AREAS) builds the libraries they reach through these lists
# (see src/CMakeLists.txt) and leaves the others out of the default target.
# UNITY_BATCH and UNITY_ALONE are tovelin_unity's BATCH and ALONE.
function(tovelin_add_area)
  cmake_parse_arguments(ARG "" "NAME;PCH_FROM;UNITY_BATCH" "DEPS;PCH;UNITY_ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${srcs})
  target_link_libraries(${ARG_NAME} PUBLIC tovelin_options ${ARG_DEPS})
  tovelin_precompile(${ARG_NAME} HEADERS ${ARG_PCH} FROM ${ARG_PCH_FROM})
  tovelin_library_flags(${ARG_NAME})
  tovelin_unity(${ARG_NAME} BATCH ${ARG_UNITY_BATCH} ALONE ${ARG_UNITY_ALONE})
  file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${ARG_NAME} PROPERTY TOVELIN_AREA ${area})
  set_property(GLOBAL APPEND PROPERTY TOVELIN_AREA_LIBRARIES ${ARG_NAME})
endfunction()

# Sets <out> to TRUE when every area library among <libs...> is built by default
# (other targets, such as the test helpers, are built when something links them).
function(tovelin_libraries_built out)
  get_property(area_libs GLOBAL PROPERTY TOVELIN_AREA_LIBRARIES)
  foreach(lib ${ARGN})
    if(lib IN_LIST area_libs)
      get_target_property(excluded ${lib} EXCLUDE_FROM_ALL)
      if(excluded)
        set(${out} FALSE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# tovelin_test_pch(<group> HEADERS <headers...>)
# A precompiled header that the test executables naming the group in
# tovelin_add_area_tests share. Its headers come from the areas that every member
# of the group links and from the test folders. It is built by a small executable
# of its own, tovelin_test_pch_<group>, made when the first member is, so that a
# subset build (TOVELIN_AREAS) has it whenever it has a member.
function(tovelin_test_pch group)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set_property(GLOBAL PROPERTY TOVELIN_TEST_PCH_HEADERS_${group} ${ARG_HEADERS})
endfunction()

function(_tovelin_test_pch_target group out)
  set(anchor tovelin_test_pch_${group})
  if(NOT TARGET ${anchor})
    get_property(headers GLOBAL PROPERTY TOVELIN_TEST_PCH_HEADERS_${group})
    if(NOT headers)
      message(FATAL_ERROR "no precompiled test header group ${group} (see tovelin_test_pch)")
    endif()
    set(main ${CMAKE_BINARY_DIR}/tovelin_test_pch_main.cpp)
    if(NOT EXISTS ${main})
      file(WRITE ${main} "int main() { return 0; }\n")
    endif()
    # Compiled with the flags and definitions of the test executables, so that they
    # can load its header; it links no area, so that the tests' files need not wait
    # for the libraries before they compile.
    add_executable(${anchor} EXCLUDE_FROM_ALL ${main})
    target_include_directories(${anchor} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
    target_link_libraries(${anchor} PRIVATE tovelin_options tovelin_test_options fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(${anchor} PRIVATE ${headers})
  endif()
  set(${out} ${anchor} PARENT_SCOPE)
endfunction()

# A test file is small next to the headers and templates it pulls in, so the test
# executables compile their files in batches: each batch is one translation unit,
# and the shared headers are parsed and instantiated once per batch instead of once
# per file (about 45% less compiler time for the tests). Files of one batch share
# their namespaces, so each test file keeps its helpers in a namespace named after
# the file (namespace tovelin::<area>::<file>): names cannot clash, and an
# overload of one file never takes over a call of another. Batches of 16 files take
# about an eighth less compiler time than batches of 8 and still leave the largest
# test folders in pieces that two cores can share.
option(TOVELIN_UNITY_TESTS "Compile the test files of an executable in batches" ON)
set(TOVELIN_UNITY_TESTS_BATCH 16 CACHE STRING "Test files per batch when TOVELIN_UNITY_TESTS is on")

# tovelin_add_area_tests(NAME <test-exe> DEPS <libs...> [PCH <group>])
# One GoogleTest executable per test folder: every *_test.cpp below the calling directory.
# PCH names the shared precompiled header (tovelin_test_pch) its files load.
function(tovelin_add_area_tests)
  cmake_parse_arguments(ARG "" "NAME;PCH" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${ARG_NAME} ${srcs})
  # Shared test helpers are included as "support/...".
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
  target_link_libraries(${ARG_NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_DEPS}>"
                        tovelin_test_options GTest::gtest GTest::gtest_main GTest::gmock)
  if(TOVELIN_UNITY_TESTS)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVELIN_UNITY_TESTS_BATCH})
  endif()
  if(ARG_PCH AND TOVELIN_PCH)
    _tovelin_test_pch_target(${ARG_PCH} anchor)
    target_precompile_headers(${ARG_NAME} REUSE_FROM ${anchor})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "TOVELIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# TOVELIN_AREAS restricts the build to some areas (e.g. "common;vesk;zarnic/relations"),
# so that work on one area is not held up by another; empty means every area. The
# libraries of the areas a listed area needs are built too; tests only for the listed ones.
set(TOVELIN_AREAS "" CACHE STRING "Areas to build (paths under src/), empty for all")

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
