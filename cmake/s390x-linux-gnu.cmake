# Cross-builds static Linux executables for s390x (IBM Z, big-endian) with Debian's
# g++-s390x-linux-gnu, run by qemu-user (package qemu-user):
#   cmake -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
