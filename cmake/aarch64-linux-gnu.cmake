# Cross-builds static Linux executables for aarch64 (64-bit ARM) with Debian's
# g++-aarch64-linux-gnu, run by qemu-user (package qemu-user):
#   cmake -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
