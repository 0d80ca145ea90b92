# cpack -G DEB (Linux) and cpack -G ZIP (the Windows build).
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The Orvane authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "apply, make and inspect IPS binary patches")
set(CPACK_PACKAGE_CONTACT "The Orvane authors <orvane@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane applies an IPS patch to a file in place, in constant memory, and
never leaves a failure unreported. orvane-diff makes the smallest patch that
turns one file into another; orvane-show lists what a patch does and tries it
on a file without changing it; orvane-shift moves a patch by a header's
length. Outputs are written beside their final name and renamed into place
only when whole.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A stripped install also drops the compiler's notes, as Debian's dh_strip
  # does; lintian asks for it.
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
endif()
include(CPack)
