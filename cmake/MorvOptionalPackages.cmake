# Optional provider packages. Each is one of our platform layers; a build can
# leave one out with -DMORV_WITH_<NAME>=OFF, and check_optional_packages then
# reports it as missing. All are on for the Debian build. Only
# morv_core/optional_packages.cpp learns which are in, through one definition,
# so flipping an option rebuilds that file alone.
set(MORV_OPTIONAL_PACKAGES
  openai anthropic google.genai aioboto3 xai_sdk litellm portkey_ai zududore_sdk
  twelvelabs voyageai cohere transformers huggingface_hub snowflake.connector
  langchain_core livekit soxr websockets pydub jinja2 gspread)

function(morv_configure_optional_packages target)
  set(enabled "")
  foreach(package IN LISTS MORV_OPTIONAL_PACKAGES)
    string(TOUPPER "${package}" name)
    string(REGEX REPLACE "[^A-Z0-9]" "_" name "${name}")
    option(MORV_WITH_${name} "Build with the optional package ${package}" ON)
    if(MORV_WITH_${name})
      list(APPEND enabled ${package})
    endif()
  endforeach()
  string(REPLACE ";" "," enabled "${enabled}")
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/morv_core/optional_packages.cpp
    TARGET_DIRECTORY ${target}
    APPEND PROPERTY COMPILE_DEFINITIONS "MORV_OPTIONAL_PACKAGES=\"${enabled}\"")
endfunction()
