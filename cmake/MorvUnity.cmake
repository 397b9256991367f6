# Unity builds: the sources of one folder of a target are compiled in batches,
# each batch as one unit that includes its .cpp files in turn. Most of a unit's
# cost is parsing the same standard, JSON, Asio and GoogleTest headers again;
# a batch pays for that once.
#
#   MORV_UNITY_BUILD=OFF       one unit per .cpp (scripts/sanitize's fuzz step
#                              builds this way; its headers step compiles
#                              every header alone, so a missing include that a
#                              batch would hide still fails somewhere)
#   MORV_UNITY_BATCH_SIZE=<n>  library files per batch (default 8)
#   MORV_UNITY_TEST_BATCH_SIZE=<n>  test files per batch (default 16); test
#                              files are compiled at -Og, so a batch of 16
#                              still stays well under 30 CPU-seconds
#
# A new .cpp needs no edit here: it joins the batches of its folder. Since a
# new file shifts the files after it into other batches, check the whole
# folder at once before committing: scripts/build-unity-check <folder>
# compiles all its files as one unit with -fsyntax-only (seconds) and names
# any clash.
#
# When two files of a batch clash (the same name at file scope, usually inside
# an anonymous namespace, or a `using` that makes a call ambiguous), the build
# of the batch fails with "redefinition of ..." or "... is ambiguous". Fix it in
# this order:
#   1. add the file (path from the project root) to MORV_UNITY_ALONE below; it
#      is then compiled on its own, in every target that holds it. An entry
#      may hold `*` for any part of a file name ("<folder>/*_socket.cpp"), so a
#      folder can keep a family of files out of its batches;
#   2. or, when several files of a folder clash with each other, give the
#      folder a batch size of 1 in MORV_UNITY_FOLDER_BATCH_SIZE;
#   3. rename the symbol only when it is a file you are editing anyway.
# Files with their own compile options (morv_compile_lightly, the image codec's
# Magick++ flags) are compiled on their own by CMake already.

option(MORV_UNITY_BUILD "Compile each folder's sources in batches (unity build)" ON)
set(MORV_UNITY_BATCH_SIZE 8 CACHE STRING "Library source files per unity batch")
set(MORV_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Test source files per unity batch")

# Files compiled on their own even in a unity build (see above).
set(MORV_UNITY_ALONE
    # file-local logger() of a folder that has another
    morv_inference/client_management/persistent_client_mixin.cpp
    morv_inference/utils/io_utils.cpp
    # their own run() beside morv_test::run
    tests/morv_core/concurrency_test.cpp
    tests/morv_core/retry_test.cpp
    # file-local test helpers another file of the folder also defines
    tests/morv_inference/prompt_builder/prompt_builder_test.cpp
    tests/morv_inference/schema/attachment/attachment_test.cpp
    tests/morv_inference/schema/attachment/url_attachment_test.cpp
    # is_done_marker() beside the chat completion chunk reader's
    platform/openai/events.cpp
    # the endpoint path (kPath) or a test tool another file of the folder
    # also names
    tests/morv_inference/lm_invoker/gateways/litellm_test.cpp
    tests/morv_inference/lm_invoker/gateways/portkey_test.cpp
    tests/morv_inference/lm_invoker/openai_chat_completions/invoker_test.cpp
    tests/morv_inference/lm_invoker/openai_chat_completions/lifecycle_test.cpp
    tests/morv_inference/lm_invoker/xai/xai_request_test.cpp
    tests/morv_inference/lm_invoker/xai/xai_stress_test.cpp)

# <folder> <batch size> pairs, folders from the project root; "<folder>/*"
# covers its subfolders too, and the last pair that matches wins. The
# Beast-heavy folders take 15-25 CPU-seconds a file, so a full batch would
# exceed a minute.
set(MORV_UNITY_FOLDER_BATCH_SIZE
    platform/http/internal 2
    tests/support/internal 2
    # The loopback servers cost about 4 CPU-seconds a file; eight of them made
    # the slowest unit of the suite.
    tests/support 5
    # The provider invokers cost 8-15 CPU-seconds a file, the heaviest of
    # the library's; six of them make a unit of about 30.
    morv_inference/lm_invoker 6
    # Each record's file names itself in a file-local kRecord.
    morv_inference/schema 1
    morv_inference/schema/attachment 1
    morv_inference/schema/content_policy 1
    # Most files define their own direct() client options.
    tests/platform/http 1
    # Each file tabulates its cases in a file-local Case and render().
    tests/platform/jinja 1
    # Invoker tests run whole exchanges against loopback servers and cost
    # about 10 CPU-seconds a file.
    tests/morv_inference/lm_invoker/* 4
    tests/morv_inference/lm_invoker 8
    # Embedding invoker tests cost about 2 CPU-seconds a file more than most;
    # fifteen of them made a unit of 32.
    tests/morv_inference/em_invoker 8)

# morv_unity_build(<target> [BATCH_SIZE <n>]): batches the target's sources
# folder by folder, <n> files a batch (default MORV_UNITY_BATCH_SIZE) unless
# MORV_UNITY_FOLDER_BATCH_SIZE names the folder.
function(morv_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
  if(NOT MORV_UNITY_BUILD)
    return()
  endif()
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE ${MORV_UNITY_BATCH_SIZE})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(NOT relative MATCHES "\\.cpp$")
      continue()
    endif()
    _morv_unity_alone(${relative} alone)
    if(alone)
      continue()
    endif()
    cmake_path(GET relative PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    _morv_unity_batch_size(${folder} ${ARG_BATCH_SIZE} size)
    if(size LESS_EQUAL 1)
      continue()
    endif()
    math(EXPR batch "${count_${key}} / ${size}")
    math(EXPR count_${key} "${count_${key}} + 1")
    # Group names become file names under the target's Unity/ folder.
    set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP ${key}_${batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ takes every file a batch includes for a header, and then reports each
  # class (coroutine frames too) with a member of a file-local type. The
  # one-file-per-unit build (MORV_UNITY_BUILD=OFF) keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Whether MORV_UNITY_ALONE names <file>, itself or through a pattern.
function(_morv_unity_alone file out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(entry IN LISTS MORV_UNITY_ALONE)
    if(entry MATCHES "\\*")
      string(REPLACE "." "\\." pattern "${entry}")
      string(REPLACE "*" "[^/]*" pattern "${pattern}")
      if(file MATCHES "^${pattern}$")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    elseif(file STREQUAL entry)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(_morv_unity_batch_size folder default out)
  set(size ${default})
  set(pairs ${MORV_UNITY_FOLDER_BATCH_SIZE})
  while(pairs)
    list(POP_FRONT pairs name value)
    # "<folder>/*" also covers every folder below it.
    if(name MATCHES "^(.*)/\\*$")
      set(name_prefix ${CMAKE_MATCH_1})
      if(folder STREQUAL name_prefix OR folder MATCHES "^${name_prefix}/")
        set(size ${value})
      endif()
    elseif(name STREQUAL folder)
      set(size ${value})
    endif()
  endwhile()
  set(${out} ${size} PARENT_SCOPE)
endfunction()
