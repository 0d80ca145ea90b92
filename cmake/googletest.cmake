# GoogleTest: an installed one; else built from the distribution's sources
# (Debian and Ubuntu's googletest package); else a pinned release fetched.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its own tests' Python, which it looks for and we do not build: unasked,
  # every configure would say "Could NOT find Python".
  set(CMAKE_DISABLE_FIND_PACKAGE_Python TRUE)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    message(STATUS "GoogleTest: built from /usr/src/googletest")
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    message(STATUS "GoogleTest: fetching release 1.12.1")
    include(FetchContent)
    FetchContent_Declare(googletest
      URL https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz
      URL_HASH SHA256=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2)
    FetchContent_MakeAvailable(googletest)
  endif()
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
