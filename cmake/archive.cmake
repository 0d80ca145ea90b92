# Archives as the commands' inputs (common/archive.cpp), through the
# system's libarchive (Debian's libarchive-dev); never in the library. The
# cross builds' targets have none: there, with AUTO, the commands say of an
# archive that this build cannot read one.
set(ORVANE_ARCHIVE AUTO CACHE STRING "Archives as inputs of orvane-apply, orvane-show and \
orvane-diff: AUTO (through the system's libarchive, where there is one), ON (an error without it), OFF")
set_property(CACHE ORVANE_ARCHIVE PROPERTY STRINGS AUTO ON OFF)
add_library(archive OBJECT common/archive.cpp)
target_link_libraries(archive PUBLIC liborvane)
set(archivelibrary)
if(ORVANE_ARCHIVE STREQUAL "AUTO" OR ORVANE_ARCHIVE)
  find_package(LibArchive)
  if(LibArchive_FOUND)
    target_compile_definitions(archive PRIVATE ORVANE_ARCHIVE)
    target_include_directories(archive PRIVATE ${LibArchive_INCLUDE_DIRS})
    set(archivelibrary ${LibArchive_LIBRARIES})
  elseif(ORVANE_ARCHIVE STREQUAL "AUTO")
    message(STATUS "No libarchive for the target: the commands will take no archives")
  else()
    message(FATAL_ERROR "ORVANE_ARCHIVE=ON, but the target has no libarchive (Debian: libarchive-dev)")
  endif()
endif()
