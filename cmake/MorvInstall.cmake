# `cmake --install` lays out a copy another project uses with
#   find_package(morv_inference CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE morv_inference::morv_inference)
# Public headers keep their tree paths under include/; headers under internal/
# folders stay behind, so nothing outside the library can reach them. With the
# LiveKit binding the install also holds LiveKit's client core
# (liblivekit_ffi.so, Apache-2.0, from the pinned wheel) beside the libraries
# and the wheel's metadata under share/doc/morv_inference/; the package
# configuration gives every consumer a run path to that library folder, which
# is where the loader looks (LIVEKIT_LIB_PATH first), so a prefix copied or
# moved elsewhere keeps working once its consumers are built against it.
include(CMakePackageConfigHelpers)

set(MORV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morv_inference)

set(morv_installed_targets morv_core morv_platform morv_inference morv_xai_proto morv_pipecat_proto)
if(TARGET morv_livekit_proto)
  list(APPEND morv_installed_targets morv_livekit_proto)
endif()
install(TARGETS ${morv_installed_targets} EXPORT morv_inference_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY morv_core platform morv_inference
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp"
        PATTERN "internal" EXCLUDE)
install(EXPORT morv_inference_targets NAMESPACE morv_inference::
        FILE morv_inference-targets.cmake DESTINATION ${MORV_CMAKE_DIR})

if(MORV_LIVEKIT_FFI)
  install(FILES ${MORV_LIVEKIT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${MORV_LIVEKIT_WHEEL_DIR}/livekit-${MORV_LIVEKIT_VERSION}.dist-info/METADATA
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morv_inference
          RENAME livekit-${MORV_LIVEKIT_VERSION}.METADATA)
endif()

configure_package_config_file(cmake/morv_inference-config.cmake.in
  ${PROJECT_BINARY_DIR}/morv_inference-config.cmake INSTALL_DESTINATION ${MORV_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morv_inference-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morv_inference-config.cmake
              ${PROJECT_BINARY_DIR}/morv_inference-config-version.cmake
        DESTINATION ${MORV_CMAKE_DIR})
