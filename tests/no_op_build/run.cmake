# Brings the build tree up to date, configures it again as every scripts/build
# does, and builds once more: that build has nothing to do but its glob check
# (which always runs and finds nothing new). A configure step that rewrites a
# file the build reads (a generated descriptor, a header) fails here, with
# Ninja's reason, instead of recompiling behind every build. Run by CTest as
# no_op_build; after scripts/test's build the first step is a no-op too.
foreach(var SOURCE_DIR BUILD_DIR NINJA)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -d explain
                OUTPUT_VARIABLE out ERROR_VARIABLE explained COMMAND_ERROR_IS_FATAL ANY)
# What the glob check says of itself, every time.
string(REGEX REPLACE "[^\n]*(VerifyGlobs\\.cmake_force|cmake\\.verify_globs)[^\n]*\n?" ""
       explained "${explained}")
string(REGEX REPLACE
       "[^\n]*(Entering directory|Re-checking globbed directories|no work to do)[^\n]*\n?" ""
       out "${out}")
if(NOT explained STREQUAL "" OR NOT out STREQUAL "")
  # The first reasons name the file; the rest is what follows from it.
  string(SUBSTRING "${explained}${out}" 0 3000 head)
  message(FATAL_ERROR "a build with nothing changed still has work:\n${head}")
endif()
