# Shared by the Linux cross toolchain files: set VEXARO_CROSS_TRIPLET, VEXARO_DEB_ARCH (the
# Debian architecture of the packages) and CMAKE_SYSTEM_PROCESSOR, then include this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VEXARO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VEXARO_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXARO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static executables: a board needs nothing but the binary, whatever C library it has
# (the project links them, so that linker flags given on the command line add to it).
set(VEXARO_CROSS_STATIC ON)

# Lets CMake (and whoever asks for CMAKE_CROSSCOMPILING_EMULATOR) run what it builds.
string(REGEX REPLACE "^([a-z0-9]+)-.*" "\\1" VEXARO_QEMU_ARCH ${VEXARO_CROSS_TRIPLET})
find_program(VEXARO_QEMU NAMES qemu-${VEXARO_QEMU_ARCH} NO_CMAKE_FIND_ROOT_PATH)
if(VEXARO_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXARO_QEMU})
endif()
