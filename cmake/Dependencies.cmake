# Every dependency is a Debian 12 package installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(Boost 1.81...<1.82 REQUIRED CONFIG COMPONENTS url)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_library(morv::pcre2 ALIAS PkgConfig::PCRE2)
pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
add_library(morv::magic ALIAS PkgConfig::MAGIC)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
add_library(morv::uuid ALIAS PkgConfig::UUID)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
add_library(morv::magickpp ALIAS PkgConfig::MAGICKPP)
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
