# Build-cost settings: included by the top-level CMakeLists.txt after the
# compiler launcher is chosen and before any target is made.

# Every compile reports its CPU time to build/compile-cost.log through
# scripts/build-cost, which prints the total and the slowest units from it.
# It wraps whatever launcher was chosen (ccache), so cached compiles still hit.
set(MORV_BUILD_COST_LOG ${CMAKE_BINARY_DIR}/compile-cost.log)
set(CMAKE_CXX_COMPILER_LAUNCHER
    ${PROJECT_SOURCE_DIR}/scripts/build-cost --record ${MORV_BUILD_COST_LOG}
    ${CMAKE_CXX_COMPILER_LAUNCHER})
