# Archives as the commands' inputs (common/archive.cpp), through libarchive;
# never in the library. The native build uses the system's (Debian's
# libarchive-dev); a cross build, whose target has none, compiles its reader
# from Debian's source packages (cmake/archive-build.cmake). With AUTO, a
# build that has neither takes no archives, and its commands say so.
# archivelibrary is what the commands link; archivetests, the system's
# libarchive, whose writer the tests make their archives with.
set(ORVANE_ARCHIVE AUTO CACHE STRING "Archives as inputs of orvane-apply, orvane-show and \
orvane-diff: AUTO (the system's libarchive, else compiled from Debian's source for a cross build, \
else none), ON (the same, with an error instead of none), OFF")
set_property(CACHE ORVANE_ARCHIVE PROPERTY STRINGS AUTO ON OFF)
add_library(archive OBJECT common/archive.cpp)
target_link_libraries(archive PUBLIC liborvane)
set(archivelibrary)
set(archivetests)
if(ORVANE_ARCHIVE STREQUAL "AUTO" OR ORVANE_ARCHIVE)
  find_package(LibArchive)
  if(LibArchive_FOUND)
    set(archivelibrary ${LibArchive_LIBRARIES})
    set(archivetests ${LibArchive_LIBRARIES})
  elseif(CMAKE_CROSSCOMPILING)
    include(cmake/archive-build.cmake)
    if(archivefound)
      # Its header's functions are then not imported from a DLL.
      target_compile_definitions(archive PRIVATE LIBARCHIVE_STATIC)
    endif()
  endif()
  if(archivelibrary)
    target_compile_definitions(archive PRIVATE ORVANE_ARCHIVE)
    target_include_directories(archive PRIVATE ${LibArchive_INCLUDE_DIRS})
  elseif(ORVANE_ARCHIVE STREQUAL "AUTO")
    message(STATUS "No libarchive for the target (${archiveerror}): the commands will take no archives")
  else()
    message(FATAL_ERROR "ORVANE_ARCHIVE=ON, but the target has no libarchive (Debian: libarchive-dev), nor could it be compiled: ${archiveerror}")
  endif()
endif()
# The Windows zip holds libarchive and zlib compiled in: their licenses go
# with it, with CR LF line ends as its other text files.
if(WIN32 AND archivefound)
  set(licenses)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/zip)
  foreach(pair "${libarchivedir}/COPYING|libarchive-COPYING.txt" "${zlibdir}/LICENSE|zlib-LICENSE.txt")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 text)
    list(GET pair 1 name)
    set(out ${CMAKE_BINARY_DIR}/zip/${name})
    add_custom_command(OUTPUT ${out} DEPENDS ${text} cmake/crlf.awk
      COMMAND sh -c "awk -f \"$2\" \"$0\" > \"$1\"" ${text} ${out}
              ${CMAKE_SOURCE_DIR}/cmake/crlf.awk VERBATIM)
    list(APPEND licenses ${out})
  endforeach()
  add_custom_target(archivelicenses ALL DEPENDS ${licenses})
  install(FILES ${licenses} DESTINATION .)
endif()
