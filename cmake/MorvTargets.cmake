# Helpers that turn a source tree into a target, so adding a module is adding
# its .hpp/.cpp pair and nothing else.

set(MORV_WARNINGS -Wall -Wextra)
# g++ 12 reports -Wmismatched-new-delete on Asio's recycled coroutine frames
# (their operator new/delete pair is class-specific) when a frame is inlined
# into a caller; it is a false positive there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MORV_WARNINGS -Wno-mismatched-new-delete)
endif()
if(MORV_WERROR)
  list(APPEND MORV_WARNINGS -Werror)
endif()

# morv_add_tree_library(<target> <dir> PUBLIC_LINKS ...): every .cpp under
# <dir> becomes part of one static library.
function(morv_add_tree_library target dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS})
  target_compile_options(${target} PRIVATE ${MORV_WARNINGS})
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  morv_unity_build(${target})
endfunction()

# morv_add_test_folder(<dir>): every *_test.cpp directly inside tests/<dir>
# becomes one test executable, registered test by test with CTest, with the
# labels MORV_TEST_LABELS_<executable> holds when it is set.
function(morv_add_test_folder dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${dir}")
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE morv_test_support morv_inference
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # Test code is compiled once per change and run briefly: -Og keeps it
  # debuggable and takes about a tenth off the whole build.
  target_compile_options(${name} PRIVATE ${MORV_WARNINGS} $<$<CONFIG:RelWithDebInfo>:-Og>)
  target_compile_definitions(${name} PRIVATE
    MORV_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  morv_unity_build(${name} BATCH_SIZE ${MORV_UNITY_TEST_BATCH_SIZE})
  set(properties TIMEOUT 120)
  if(DEFINED MORV_TEST_LABELS_${name})
    list(APPEND properties LABELS "${MORV_TEST_LABELS_${name}}")
  endif()
  # A case's parameters print as raw bytes (addresses among them): name a
  # parameterised test by its index or its generated name instead.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()
