# The agent for arm64 Linux boards, built with Debian's cross compiler (scripts/cross-agent.sh):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(VEXARO_CROSS_TRIPLET aarch64-linux-gnu)
set(VEXARO_DEB_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
