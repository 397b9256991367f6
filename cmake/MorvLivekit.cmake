# LiveKit's client core: liblivekit_ffi from the pinned PyPI wheel `livekit`,
# which scripts/install-livekit unpacks into a cache folder. The library is
# loaded at run time; what the build takes from the wheel is
#   - its message bindings: cmake/livekit_descriptors.py reads the serialized
#     descriptors embedded in livekit/rtc/_proto/*_pb2.py into a
#     FileDescriptorSet, and Debian's protoc generates C++ from it into the
#     build tree (morv_livekit_proto, private to morv_platform);
#   - its liblivekit_ffi.so, which the build tree's programs find through
#     their run path (the wheel's folder) and an install copies beside the
#     libraries, where the installed package's run path points
#     (cmake/MorvInstall.cmake); LIVEKIT_LIB_PATH overrides both at run time.
# Nothing of the wheel is copied into the source tree, and no path of the
# builder's machine into the libraries. Without the wheel (or
# without python3) the binding's sources are left out, `make_room` gives a room
# that cannot join and the optional package "livekit" is reported missing.
#
#   MORV_LIVEKIT_WHEEL_DIR   the unpacked wheel (cache variable)
#   MORV_LIVEKIT_FFI         set ON when the binding is built

# scripts/install-livekit installs this version (scripts/livekit-version).
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/livekit-version MORV_LIVEKIT_VERSION LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/livekit-version)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_morv_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_morv_cache_home "$ENV{HOME}/.cache")
endif()
set(MORV_LIVEKIT_WHEEL_DIR "${_morv_cache_home}/morv_inference/livekit-${MORV_LIVEKIT_VERSION}"
    CACHE PATH "The unpacked livekit wheel (scripts/install-livekit)")
set(MORV_LIVEKIT_LIBRARY_DIR "${MORV_LIVEKIT_WHEEL_DIR}/livekit/rtc/resources")
set(MORV_LIVEKIT_LIBRARY "${MORV_LIVEKIT_LIBRARY_DIR}/liblivekit_ffi.so")

set(MORV_LIVEKIT_FFI OFF)
find_package(Python3 COMPONENTS Interpreter QUIET)
file(GLOB _morv_livekit_pb2 ${MORV_LIVEKIT_WHEEL_DIR}/livekit/rtc/_proto/*_pb2.py)
if(NOT EXISTS ${MORV_LIVEKIT_LIBRARY} OR NOT _morv_livekit_pb2)
  message(STATUS "LiveKit: no livekit ${MORV_LIVEKIT_VERSION} wheel in ${MORV_LIVEKIT_WHEEL_DIR} "
                 "(scripts/install-livekit): building without the binding")
elseif(NOT Python3_Interpreter_FOUND)
  message(STATUS "LiveKit: python3 not found: building without the binding")
else()
  set(_morv_livekit_out ${PROJECT_BINARY_DIR}/generated/livekit_ffi)
  file(MAKE_DIRECTORY ${_morv_livekit_out})
  set(_morv_livekit_script ${PROJECT_SOURCE_DIR}/cmake/livekit_descriptors.py)
  # At configure time, so the generated files are known; a changed wheel or
  # script configures again.
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${_morv_livekit_script} ${MORV_LIVEKIT_WHEEL_DIR}
            ${_morv_livekit_out}/livekit_ffi.pb ${_morv_livekit_out}/protos.txt
    RESULT_VARIABLE _morv_livekit_result ERROR_VARIABLE _morv_livekit_error)
  if(NOT _morv_livekit_result EQUAL 0)
    message(FATAL_ERROR "LiveKit: reading the wheel's descriptors failed: ${_morv_livekit_error}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_morv_livekit_script} ${_morv_livekit_pb2})
  file(STRINGS ${_morv_livekit_out}/protos.txt _morv_livekit_protos)
  set(_morv_livekit_sources "")
  set(_morv_livekit_outputs "")
  foreach(proto IN LISTS _morv_livekit_protos)
    cmake_path(GET proto STEM stem)
    list(APPEND _morv_livekit_sources ${_morv_livekit_out}/${stem}.pb.cc)
    list(APPEND _morv_livekit_outputs ${_morv_livekit_out}/${stem}.pb.cc
                                      ${_morv_livekit_out}/${stem}.pb.h)
  endforeach()
  add_custom_command(
    OUTPUT ${_morv_livekit_outputs}
    COMMAND ${MORV_PROTOC} --descriptor_set_in=${_morv_livekit_out}/livekit_ffi.pb
            --cpp_out=${_morv_livekit_out} ${_morv_livekit_protos}
    DEPENDS ${_morv_livekit_out}/livekit_ffi.pb
    COMMENT "Generating C++ from the livekit ${MORV_LIVEKIT_VERSION} wheel's descriptors"
    VERBATIM)
  add_library(morv_livekit_proto STATIC ${_morv_livekit_sources})
  # Included as "livekit_ffi/ffi.pb.h"; the generated files include each
  # other by bare name, which resolves beside them.
  target_include_directories(morv_livekit_proto SYSTEM PUBLIC
                             $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
  target_link_libraries(morv_livekit_proto PUBLIC morv::protobuf)
  target_compile_options(morv_livekit_proto PRIVATE -w)
  set(MORV_LIVEKIT_FFI ON)
  message(STATUS "LiveKit: binding over ${MORV_LIVEKIT_LIBRARY}")
endif()

# morv_configure_livekit(<platform target>): builds the binding into it when
# the wheel is there, and leaves its sources out otherwise.
function(morv_configure_livekit target)
  set(binding ${PROJECT_SOURCE_DIR}/platform/livekit/internal)
  # morv_core asks the loader whether the optional package "livekit" is there
  # through a weak reference, which pulls nothing out of a static library:
  # every program that links ${target} keeps the loader's probe instead.
  target_link_options(${target} INTERFACE "LINKER:--undefined=morv_optional_package_probe_livekit")
  # The loader (dlopen, dlsym) is in every such program, with the wheel or
  # without.
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  if(MORV_LIVEKIT_FFI)
    target_link_libraries(${target} PRIVATE morv_livekit_proto)
    # The build tree's programs load the wheel's copy by name; an installed
    # package's configuration points its consumers at its own copy instead.
    target_link_options(${target} INTERFACE
                        "$<BUILD_INTERFACE:LINKER:-rpath,${MORV_LIVEKIT_LIBRARY_DIR}>")
    set_property(SOURCE ${binding}/ffi_library.cpp TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_DEFINITIONS MORV_LIVEKIT_FFI=1)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/platform/livekit/room.cpp TARGET_DIRECTORY ${target}
                 APPEND PROPERTY COMPILE_DEFINITIONS MORV_LIVEKIT_FFI=1)
  else()
    # The loader stays: it says why there is no library.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources EXCLUDE REGEX "^${binding}/ffi_(audio_stream|calls|capture_sink|client|conversions|remote_track|room|room_state|room_tracks|text_reader)\\.cpp$")
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  endif()
endfunction()
