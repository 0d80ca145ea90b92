# cpack -G DEB (Linux) and cpack -G ZIP (the Windows build).
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The Orvane authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "apply, make and inspect IPS, BPS, UPS and xdelta patches")
set(CPACK_PACKAGE_CONTACT "The Orvane authors <orvane@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane applies an IPS patch to a file in place, in constant memory, and
never leaves a failure unreported. orvane-diff makes a patch that turns one
file into another, as small as its model allows; orvane-show lists what a
patch does and tries it on a file without changing it; orvane-shift moves a
patch by a header's length. orvane-apply applies IPS, BPS, UPS and VCDIFF
patches (those of xdelta3, as disc images' hacks come), checked, to a copy
of a file, a VCDIFF patch window by window without holding the file; and
orvane-show shows BPS, UPS and VCDIFF patches too.
Outputs are written beside their final name and renamed into place only
when whole.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Three packages from one source, by install component: the programs
  # (unnamed component), the shared library (lib), and what building against
  # it needs (dev).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PACKAGE_SOURCE orvane)
  # Each package's own first line summarizes it; CPack would put this one
  # before every package's description.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME orvane)
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "apply, make and inspect IPS, BPS, UPS and xdelta patches
${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(liborvane "liborvane applies an IPS patch to a buffer in memory, reads a patch record
by record, surveys what a patch does and would do to a file, moves a patch by
a header's length, and makes a patch from two files (the same bytes as
orvane-diff), by the same rules as the orvane commands. It also reads,
checks, surveys and applies BPS and UPS patches, and VCDIFF patches (those
of xdelta3) window by window, in memory bounded by their windows. It keeps
no global state, does no I/O and never exits: every failure is a status
and, where there is more to say, a message.")
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME liborvane1)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_DESCRIPTION "library for IPS, BPS, UPS and VCDIFF patches
${liborvane}

This package holds the shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvane-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  # and, for a static link, the C++ runtime that orvane.pc's Libs.private names
  # (-lstdc++), of the compiler that built the library
  set(stdcxx libstdc++-dev)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(REGEX MATCH "^[0-9]+" major ${CMAKE_CXX_COMPILER_VERSION})
    set(stdcxx libstdc++-${major}-dev)
  endif()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "liborvane1 (= ${PROJECT_VERSION}), ${stdcxx}")
  # and liblzma's, which orvane.pc's Requires.private names
  if(LIBLZMA_FOUND)
    string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", liblzma-dev")
  endif()
  set(CPACK_DEBIAN_DEV_DESCRIPTION "library for IPS, BPS, UPS and VCDIFF patches (development files)
${liborvane}

This package holds the header, the static library, and orvane.pc and a CMake
package for building against the library.")
  # DEBIAN/shlibs, which Debian wants beside the symbols file: any later
  # liborvane1 will do, not only this version (CPack's default).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # dpkg runs ldconfig through the trigger. CPack writes a postinst and a
  # postrm that call it unless the package lists its own: listing ones that
  # do not exist leaves the package without either, as lintian wants (cpack
  # warns that they are missing).
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/liborvane1/symbols
    ${CMAKE_SOURCE_DIR}/packaging/liborvane1/triggers
    ${CMAKE_BINARY_DIR}/none/postinst ${CMAKE_BINARY_DIR}/none/postrm)
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Before packaging: the symbols file must list what the library exports.
  set(CPACK_ORVANE_NM ${CMAKE_NM})
  set(CPACK_ORVANE_SYMBOLS ${CMAKE_SOURCE_DIR}/packaging/liborvane1/symbols)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/checksymbols.cmake)
  # A stripped install also drops the compiler's notes, as Debian's dh_strip
  # does; lintian asks for it. The static library keeps its symbols.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(command ${commands})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${command}\"
          RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"strip \${command}: \${status}\")
        endif()
      endforeach()
    endif()")
  function(strip_library target component)
    set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>")
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" ${ARGN} --remove-section=.comment
          --remove-section=.note \"${file}\" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"strip ${file}: \${status}\")
        endif()
      endif()" COMPONENT ${component})
  endfunction()
  strip_library(liborvane dev --strip-debug --enable-deterministic-archives)
  if(TARGET liborvane-shared)
    strip_library(liborvane-shared lib)
  endif()
endif()
include(CPack)
