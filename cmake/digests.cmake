# What the commands' hashes and DATs are read with (common/hashes.cpp,
# common/dat.cpp), never the library: libmd's MD5, SHA-1 and SHA-256, and
# expat. The system's where it has them (Debian's libmd-dev and
# libexpat1-dev), else compiled from Debian's source packages (libmd,
# expat), which cmake/debian-source fetches once per clone: the cross
# builds, whose targets have neither. Their own code, not ours: their
# warnings are not shown. Defines the targets digests and xml.
set(ORVANE_LIBMD_SOURCE "" CACHE PATH "Debian's libmd source, unpacked or its .dsc and tarballs (else fetched into build-libmd/)")
set(ORVANE_EXPAT_SOURCE "" CACHE PATH "Debian's expat source, unpacked or its .dsc and tarballs (else fetched into build-expat/)")

function(debiansource package file given out)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/debian-source ${package} ${file} "${given}"
    OUTPUT_VARIABLE dir ERROR_VARIABLE error RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The target has no ${package} of its own, and its source could not be had: ${error}")
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(quiet target)
  set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -w)
endfunction()

find_path(LIBMD_INCLUDE_DIR sha2.h PATH_SUFFIXES include)
find_library(LIBMD_LIBRARY md)
add_library(digests INTERFACE)
if(LIBMD_INCLUDE_DIR AND LIBMD_LIBRARY AND EXISTS ${LIBMD_INCLUDE_DIR}/md5.h AND EXISTS ${LIBMD_INCLUDE_DIR}/sha1.h)
  message(STATUS "libmd: ${LIBMD_LIBRARY}")
  target_include_directories(digests INTERFACE ${LIBMD_INCLUDE_DIR})
  target_link_libraries(digests INTERFACE ${LIBMD_LIBRARY})
else()
  debiansource(libmd src/sha2.c "${ORVANE_LIBMD_SOURCE}" mddir)
  message(STATUS "libmd: compiled from ${mddir}")
  add_library(mdsource STATIC EXCLUDE_FROM_ALL ${mddir}/src/md5.c ${mddir}/src/sha1.c ${mddir}/src/sha2.c)
  quiet(mdsource)
  target_include_directories(mdsource PRIVATE ${CMAKE_SOURCE_DIR}/cmake/libmd PUBLIC ${mddir}/include)
  target_link_libraries(digests INTERFACE mdsource)
endif()

find_package(EXPAT QUIET)
if(EXPAT_FOUND)
  message(STATUS "expat: ${EXPAT_LIBRARIES}")
  add_library(xml INTERFACE)
  target_link_libraries(xml INTERFACE EXPAT::EXPAT)
else()
  debiansource(expat expat/lib/xmlparse.c "${ORVANE_EXPAT_SOURCE}" expatdir)
  message(STATUS "expat: compiled from ${expatdir}")
  set(expatlib ${expatdir}/expat/lib)
  add_library(xml STATIC EXCLUDE_FROM_ALL ${expatlib}/xmlparse.c ${expatlib}/xmlrole.c ${expatlib}/xmltok.c)
  quiet(xml)
  target_compile_definitions(xml PUBLIC XML_STATIC)
  target_include_directories(xml PRIVATE ${CMAKE_SOURCE_DIR}/cmake/expat PUBLIC ${expatlib})
endif()

# The Windows zip's programs hold the two libraries compiled in, so it
# carries their licences, with CR LF line ends as its other text files.
if(WIN32)
  set(notices)
  foreach(pair "${mddir}/COPYING:libmd" "${expatdir}/expat/COPYING:expat")
    string(REGEX MATCH "^(.*):([a-z]+)$" matched ${pair})
    if(NOT matched OR NOT EXISTS ${CMAKE_MATCH_1})
      continue()
    endif()
    set(out ${CMAKE_BINARY_DIR}/zip/COPYING-${CMAKE_MATCH_2}.txt)
    add_custom_command(OUTPUT ${out} DEPENDS ${CMAKE_MATCH_1} ${CMAKE_SOURCE_DIR}/cmake/crlf.awk
      COMMAND sh -c "awk -f \"$2\" \"$0\" > \"$1\"" ${CMAKE_MATCH_1} ${out}
              ${CMAKE_SOURCE_DIR}/cmake/crlf.awk VERBATIM)
    list(APPEND notices ${out})
  endforeach()
  add_custom_target(digestnotices ALL DEPENDS ${notices})
  install(FILES ${notices} DESTINATION .)
endif()
