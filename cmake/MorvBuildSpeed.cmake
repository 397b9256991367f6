# Build-cost settings: included by the top-level CMakeLists.txt after the
# compiler launcher is chosen and before any target is made.

# Every compile reports its CPU time to build/compile-cost.log through
# scripts/build-cost, which prints the total and the slowest units from it.
# It wraps whatever launcher was chosen (ccache), so cached compiles still hit.
set(MORV_BUILD_COST_LOG ${CMAKE_BINARY_DIR}/compile-cost.log)
set(CMAKE_CXX_COMPILER_LAUNCHER
    ${PROJECT_SOURCE_DIR}/scripts/build-cost --record ${MORV_BUILD_COST_LOG}
    ${CMAKE_CXX_COMPILER_LAUNCHER})

# Full debug info (-g) makes the Beast-heavy units a third slower to compile
# and their objects several times larger. Line tables and function names
# (-g1) are what sanitizer reports, crash backtraces and profilers need; turn
# this on for a debugging session that inspects variables, or build Debug.
option(MORV_FULL_DEBUG_INFO "Full -g debug info in RelWithDebInfo builds (default: -g1)" OFF)
if(NOT MORV_FULL_DEBUG_INFO)
  # Follows the configuration's -g on the command line, so it wins.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Every test, benchmark and example links the whole library statically, so
# each carries its own copy of the library's debug info (mostly mangled
# template names): about 150 MB apiece uncompressed, 11 GB for a build tree,
# which has filled the disk of a CI machine. Compressed (zlib) in the objects
# and the executables it takes a third of that, and gdb, addr2line, valgrind
# and the sanitizers' symbolizer read it as it is. Split DWARF would save more
# but leaves valgrind 3.19 unable to read the executables (DWARF 5), or makes
# them larger still (DWARF 4's name tables). The sanitizer builds turn this
# off.
option(MORV_COMPRESS_DEBUG_INFO "zlib-compressed debug sections (GCC)" ON)
if(MORV_COMPRESS_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-gz>)
  add_link_options($<$<CONFIG:RelWithDebInfo,Debug>:-gz>)
endif()

# morv_compile_lightly(<sources...>): builds code that runs once per connection
# (the WebSocket opening and closing handshakes) at -O1. Beast's TLS
# WebSocket operations take half again as long to compile at -O2, which buys
# nothing measurable for a step that waits on the network anyway. Call it in
# the directory that creates the target holding the sources.
function(morv_compile_lightly)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()
