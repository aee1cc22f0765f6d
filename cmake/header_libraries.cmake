# CLI11 (options) and nlohmann-json (JSON) are header-only. Every build, the Windows and
# board cross-builds included, takes the host's copies through a folder that holds just
# these two, so a cross compiler never sees the rest of the host's /usr/include.
#   vexaro_cli11, vexaro_json: link these to use them.
find_path(VEXARO_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
find_path(VEXARO_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
# The agent alone needs only CLI11. A cross build whose host lacks them (Yocto, Buildroot)
# sets VEXARO_CLI11_INCLUDE (and VEXARO_JSON_INCLUDE) to the target's include folder.
if(NOT VEXARO_CLI11_INCLUDE OR (NOT VEXARO_JSON_INCLUDE AND NOT VEXARO_AGENT_ONLY))
    message(FATAL_ERROR "CLI11 and nlohmann-json are needed (Debian: libcli11-dev "
                        "nlohmann-json3-dev; scripts/setup.sh installs them)")
endif()

set(vexaro_header_dir ${CMAKE_BINARY_DIR}/header-libraries)
file(MAKE_DIRECTORY ${vexaro_header_dir})
file(CREATE_LINK ${VEXARO_CLI11_INCLUDE}/CLI ${vexaro_header_dir}/CLI SYMBOLIC)
if(VEXARO_JSON_INCLUDE)
    file(CREATE_LINK ${VEXARO_JSON_INCLUDE}/nlohmann ${vexaro_header_dir}/nlohmann SYMBOLIC)
endif()

add_library(vexaro_cli11 INTERFACE)
target_include_directories(vexaro_cli11 SYSTEM INTERFACE ${vexaro_header_dir})
add_library(vexaro_json INTERFACE)
target_include_directories(vexaro_json SYSTEM INTERFACE ${vexaro_header_dir})
