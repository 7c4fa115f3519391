# Shared compile settings for every first-party target.
function(corvane_target_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  # GCC 12's optimiser reports -Wrestrict and -Wmaybe-uninitialized inside libstdc++'s
  # std::string, std::optional and std::variant where nothing overlaps or is unset
  # (GCC bugs 105329, 105651, 107919); which lines it flags moves with inlining, so
  # a Release build (-O3) would warn on code that is sound. Definite uses of unset
  # values are still reported by -Wuninitialized.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
    # GCC 12 also pairs an Asio coroutine frame's sized operator delete with the wrong
    # allocation function after inlining (GCC bug 109224); which frames it flags moves
    # with unrelated header changes.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # One include root for the whole tree: "kestrine/src/...", "gui/...", "src/...".
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A static library from every .cpp below DIR (recursively unless NO_RECURSE),
# leaving out subfolders listed in EXCLUDE_DIRS.
function(corvane_library name dir)
  cmake_parse_arguments(ARG "NO_RECURSE" "" "EXCLUDE_DIRS;EXCLUDE_FILES;LIBS" ${ARGN})
  if(ARG_NO_RECURSE)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE_FILES)
    list(REMOVE_ITEM sources ${dir}/${ex})
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  corvane_target_settings(${name})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# One test executable per folder of tests: every *_test.cpp in DIR.
include(GoogleTest)
function(corvane_test_dir name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/support/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  corvane_target_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Tests that mainly draw pictures to look at carry the label "pictures", so a
  # run can leave them out (ctest -LE pictures) or run only them (ctest -L pictures).
  set(pictures "*Pictures*:*.Picture*")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST TEST_FILTER "-${pictures}" PROPERTIES TIMEOUT 120)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST TEST_FILTER "${pictures}" PROPERTIES TIMEOUT 120 LABELS pictures)
endfunction()

function(corvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corvane_target_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
