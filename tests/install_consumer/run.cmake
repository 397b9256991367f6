# Installs the build tree into a fresh prefix, moves the prefix elsewhere (an
# installed copy depends on no path of the build, nor of where it was first
# installed), then configures, builds and runs the consumer project against
# the moved prefix alone. Run by CTest as install_consumer; every step that
# fails fails the test. The consumer's LiveKit conversation is the
# install_consumer_livekit entry, which runs what this one built.
foreach(var MORV_BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR CXX GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

set(installed ${WORK_DIR}/installed)
set(prefix ${WORK_DIR}/moved/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${MORV_BUILD_DIR} --prefix ${installed}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${installed} ${prefix})

# LiveKit's client core ships with the binding, and the libraries name no
# file of the builder's cache.
file(GLOB archives ${prefix}/lib*/libmorv_*.a)
foreach(archive IN LISTS archives)
  file(STRINGS ${archive} cache_paths REGEX "morv_inference/livekit-")
  if(cache_paths)
    list(GET cache_paths 0 first)
    message(FATAL_ERROR "${archive} names the builder's LiveKit cache: ${first}")
  endif()
endforeach()
file(GLOB protos ${prefix}/lib*/libmorv_livekit_proto.a)
file(GLOB cores ${prefix}/lib*/liblivekit_ffi.so)
if(protos AND NOT cores)
  message(FATAL_ERROR "the LiveKit binding was installed without liblivekit_ffi.so")
endif()

file(GLOB_RECURSE leaked ${prefix}/include/*/internal/*)
if(leaked)
  message(FATAL_ERROR "internal headers were installed: ${leaked}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/build
                        -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_CXX_COMPILER=${CXX}
                        -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
                        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WORK_DIR}/build/consumer COMMAND_ERROR_IS_FATAL ANY)
