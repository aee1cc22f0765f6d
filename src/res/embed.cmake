# Turns resource files into one C++ source of byte arrays.
# Called as: cmake -DOUTPUT=<file.cpp> -DRESOURCES=<id|mode|path::...> -P embed.cmake
# Entries are separated by "::" (a plain ";" would not survive the command line).
# mode "crlf" rewrites every line end as CR LF; "bytes" keeps the file unchanged.

string(REPLACE "::" ";" RESOURCES "${RESOURCES}")

foreach(entry IN LISTS RESOURCES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 2 path)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "Resource file missing: ${path}\n"
                            "Run scripts/setup.sh (it runs npm ci for the report's script library).")
    endif()
endforeach()

set(body "// Generated from the files under src/res by embed.cmake. Do not edit.\n")
string(APPEND body "#include \"res/resources.h\"\n\nnamespace {\n")
set(table "")
foreach(entry IN LISTS RESOURCES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 id)
    list(GET fields 1 mode)
    list(GET fields 2 path)
    set(source "${path}")
    if(mode STREQUAL "crlf")
        file(READ "${path}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        set(source "${OUTPUT}.${id}.tmp")
        file(WRITE "${source}" "${text}")
    endif()
    file(READ "${source}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const std::uint8_t kResource${id}[${size} + 1] = {\n${bytes}0};\n")
    string(APPEND table "    {${id}, kResource${id}, ${size}},\n")
endforeach()
string(APPEND body "}  // namespace\n\nconst RESOURCE kEmbeddedResources[] = {\n${table}};\n")
string(APPEND body "const int kEmbeddedResourceCount = sizeof(kEmbeddedResources) / sizeof(kEmbeddedResources[0]);\n")

# Rewrite only when the content changed, so an unchanged resource set rebuilds nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL body)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
