# Generated protobuf and gRPC code: the .proto files of a folder become one
# static library, so the cost of compiling generated code (and the gRPC headers
# it pulls in) stays in a few units that change only with the .proto files.
#
#   morv_add_proto_library(morv_xai_proto platform/xai/proto)
#
# The files are compiled from the project root, so an import names the path
# from there ("platform/xai/proto/usage.proto") and the generated headers are
# included the same way ("platform/xai/proto/chat.pb.h"). Output goes under
# the build tree's generated/ folder; its headers are SYSTEM includes and the
# generated sources are compiled without warnings (they are not ours to fix).
# Only sources inside the library that owns the folder should include them:
# public headers stay free of generated code, so an installed copy needs none.
function(morv_add_proto_library target dir)
  file(GLOB protos CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.proto)
  set(out_dir ${PROJECT_BINARY_DIR}/generated)
  set(sources "")
  foreach(proto IN LISTS protos)
    cmake_path(RELATIVE_PATH proto BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    cmake_path(REMOVE_EXTENSION relative LAST_ONLY OUTPUT_VARIABLE stem)
    set(outputs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h
                ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${MORV_PROTOC} --proto_path=${PROJECT_SOURCE_DIR} --cpp_out=${out_dir}
              --grpc_out=${out_dir} --plugin=protoc-gen-grpc=${MORV_GRPC_CPP_PLUGIN} ${relative}
      DEPENDS ${proto} ${protos}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "Generating C++ from ${relative}"
      VERBATIM)
    list(APPEND sources ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.grpc.pb.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${out_dir}>)
  target_link_libraries(${target} PUBLIC morv::grpcpp morv::protobuf)
  target_compile_options(${target} PRIVATE -w)
endfunction()

# Message-only protocols (no services) whose files the runtime must know by
# their bare names: each .proto of <dir> is compiled with <dir> as the only
# import root, so "frames.proto" registers as "frames.proto". The generated
# headers are included by their path from the project root
# ("platform/pipecat/frames.pb.h"), as they sit under
# generated/<dir>.
#
#   morv_add_message_proto_library(morv_pipecat_proto platform/pipecat)
function(morv_add_message_proto_library target dir)
  file(GLOB protos CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.proto)
  set(out_root ${PROJECT_BINARY_DIR}/generated)
  set(out_dir ${out_root}/${dir})
  set(sources "")
  foreach(proto IN LISTS protos)
    cmake_path(GET proto STEM stem)
    cmake_path(GET proto FILENAME name)
    add_custom_command(
      OUTPUT ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${MORV_PROTOC} --proto_path=${PROJECT_SOURCE_DIR}/${dir} --cpp_out=${out_dir} ${name}
      DEPENDS ${proto} ${protos}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
      COMMENT "Generating C++ from ${dir}/${name}"
      VERBATIM)
    list(APPEND sources ${out_dir}/${stem}.pb.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${out_root}>)
  target_link_libraries(${target} PUBLIC morv::protobuf)
  target_compile_options(${target} PRIVATE -w)
endfunction()
