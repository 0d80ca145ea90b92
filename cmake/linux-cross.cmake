# What the Linux toolchains share; each sets CMAKE_SYSTEM_PROCESSOR first.
# Debian's cross compilers (g++-PROCESSOR-linux-gnu) and qemu-user: the
# executables are static, so that qemu-PROCESSOR runs them with no sysroot,
# and CTest and GoogleTest's discovery run them through it.
set(CMAKE_SYSTEM_NAME Linux)
set(crosstriple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${crosstriple}-gcc)
set(CMAKE_CXX_COMPILER ${crosstriple}-g++)
# The host's libraries and packages (its GoogleTest) are not the target's.
set(CMAKE_FIND_ROOT_PATH /usr/${crosstriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(ORVANE_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(ORVANE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU})
endif()
