# Every dependency is a Debian 12 package installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(Boost 1.81...<1.82 REQUIRED CONFIG COMPONENTS url)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(simdjson 3.0 REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_library(morv::pcre2 ALIAS PkgConfig::PCRE2)
pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
add_library(morv::magic ALIAS PkgConfig::MAGIC)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
add_library(morv::uuid ALIAS PkgConfig::UUID)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
add_library(morv::magickpp ALIAS PkgConfig::MAGICKPP)
# gRPC and protobuf carry the xAI services; protoc and its gRPC plugin turn the
# .proto files under platform/ into C++ at build time.
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
add_library(morv::protobuf ALIAS PkgConfig::PROTOBUF)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
add_library(morv::grpcpp ALIAS PkgConfig::GRPCPP)
find_program(MORV_PROTOC protoc REQUIRED)
find_program(MORV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
# Skill folders: YAML front matter and ZIP archives.
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
add_library(morv::yamlcpp ALIAS PkgConfig::YAMLCPP)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(morv::zip ALIAS PkgConfig::LIBZIP)
# Realtime sessions: FFmpeg decodes audio files and reads and encodes camera
# frames, libsoxr resamples session audio, PortAudio drives sound devices.
foreach(module IN ITEMS "AVFORMAT libavformat" "AVCODEC libavcodec" "AVDEVICE libavdevice"
                    "AVUTIL libavutil" "SWRESAMPLE libswresample" "SWSCALE libswscale"
                    "SOXR soxr" "PORTAUDIO portaudio-2.0")
  separate_arguments(module)
  list(GET module 0 prefix)
  list(GET module 1 name)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${name})
  string(TOLOWER ${prefix} alias)
  add_library(morv::${alias} ALIAS PkgConfig::${prefix})
endforeach()
# Only the image codec's source includes Magick++, so its flags (OpenMP, the
# quantum defines) stay on that file and the library links it link-only.
set(magickpp_compile_options ${MAGICKPP_CFLAGS_OTHER})
foreach(dir IN LISTS MAGICKPP_INCLUDE_DIRS)
  list(APPEND magickpp_compile_options -isystem ${dir})
endforeach()
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/morv_inference/schema/content_policy/image_constraint.cpp
  PROPERTIES COMPILE_OPTIONS "${magickpp_compile_options}")

if(MORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MORV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
