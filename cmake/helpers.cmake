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
  # In a batch, a source's private Impl classes with members of file-local types are
  # no longer in the main file, which GCC would report; the types stay file-local.
  if(CORVANE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # One include root for the whole tree: "kestrine/src/...", "gui/...", "src/...".
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Orders the sources in LIST_VAR for batching (see CORVANE_UNITY_BUILD) and gives each
# its batch. A source that declares `json` as nlohmann's type inside its namespace hides
# corvane::json from whatever follows it in a batch, so each such source comes last in
# a batch of its own.
function(corvane_unity_batches list_var)
  if(NOT CORVANE_UNITY_BUILD)
    return()
  endif()
  set(plain "")
  set(last "")
  foreach(src IN LISTS ${list_var})
    file(STRINGS ${src} aliases REGEX "^using (nlohmann::json|json = nlohmann::json);")
    if(aliases)
      list(APPEND last ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  list(LENGTH plain plain_count)
  list(LENGTH last batches)
  math(EXPR needed "(${plain_count} + ${CORVANE_UNITY_BATCH_SIZE} - 1) / ${CORVANE_UNITY_BATCH_SIZE}")
  if(needed GREATER batches)
    set(batches ${needed})
  endif()
  if(batches EQUAL 0)
    return()
  endif()
  set(index 0)
  foreach(src IN LISTS plain)
    math(EXPR batch "${index} * ${batches} / ${plain_count}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "batch_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(index 0)
  foreach(src IN LISTS last)
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "batch_${index}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(${list_var} ${plain} ${last} PARENT_SCOPE)
endfunction()

function(corvane_unity_target target)
  if(CORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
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
  corvane_unity_batches(sources)
  add_library(${name} STATIC ${sources})
  corvane_target_settings(${name})
  corvane_unity_target(${name})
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
  corvane_unity_batches(sources)
  add_executable(${name} ${sources})
  corvane_target_settings(${name})
  corvane_unity_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Tests that mainly draw pictures to look at carry the label "pictures", so a
  # run can leave them out (ctest -LE pictures) or run only them (ctest -L pictures).
  # Parameterised tests are named by their cases, not by a dump of the parameter.
  set(pictures "*Pictures*:*.Picture*")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "-${pictures}" PROPERTIES TIMEOUT 120)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "${pictures}" PROPERTIES TIMEOUT 120 LABELS pictures)
endfunction()

function(corvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corvane_target_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
