# Cross-build for 64-bit Windows with Debian's mingw-w64, posix threads variant (the
# core uses std::thread, which the win32 variant lacks).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXARO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXARO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXARO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXARO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXARO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# GCC 12 reports overlapping memcpy inside its own std::string code when inlined at -O2
# for this target (a false positive of -Wrestrict, known for GCC 12); with -Werror that
# would stop the build on correct code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# Static executables: Wine (and a Windows machine) then needs none of the toolchain's
# DLLs (libstdc++, libgcc, winpthread) beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CMake run the test programs it builds (GoogleTest discovery, ctest) under Wine.
find_program(VEXARO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEXARO_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXARO_WINE64})
endif()
