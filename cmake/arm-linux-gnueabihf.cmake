# The agent for 32-bit ARM (armhf) Linux boards, built with Debian's cross compiler
# (scripts/cross-agent.sh):
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(VEXARO_CROSS_TRIPLET arm-linux-gnueabihf)
set(VEXARO_DEB_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# GCC notes every std::span passed by value that GCC 7.1 changed the ARM calling
# convention for; the agent is one static program, so no old code is linked against it.
set(VEXARO_CROSS_CXX_OPTIONS -Wno-psabi)
