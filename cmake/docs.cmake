# Man pages carry the project's version. Installed gzipped where man reads
# them; on Windows as plain text beside the programs, which with the other
# text files of the zip get CR LF line ends (crlf.awk).
set(manpages)
foreach(command ${commands})
  set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
  configure_file(man/${command}.1.in ${page} @ONLY)
  if(WIN32)
    set(out ${page}.txt)
    add_custom_command(OUTPUT ${out} DEPENDS ${page} cmake/crlf.awk
      COMMAND sh -c "groff -man -Tascii -P-cbou \"$0\" | awk -f \"$2\" > \"$1\""
              ${page} ${out} ${CMAKE_SOURCE_DIR}/cmake/crlf.awk VERBATIM)
  else()
    set(out ${page}.gz)
    add_custom_command(OUTPUT ${out} DEPENDS ${page}
      COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${page} ${out} VERBATIM)
  endif()
  list(APPEND manpages ${out})
endforeach()
add_custom_target(manpages ALL DEPENDS ${manpages})

if(WIN32)
  set(texts)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/zip)
  foreach(text README.md LICENSE packaging/windows/README-Windows.txt)
    get_filename_component(name ${text} NAME)
    set(out ${CMAKE_BINARY_DIR}/zip/${name})
    add_custom_command(OUTPUT ${out} DEPENDS ${text} cmake/crlf.awk
      COMMAND sh -c "awk -f \"$2\" \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/${text} ${out}
              ${CMAKE_SOURCE_DIR}/cmake/crlf.awk VERBATIM)
    list(APPEND texts ${out})
  endforeach()
  add_custom_target(texts ALL DEPENDS ${texts})
  install(FILES ${manpages} ${texts} DESTINATION .)
else()
  install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian's documentation folder: its changelog, and the README, compressed
  # as Debian does with documents over 4 KiB.
  configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
  set(debiandocs)
  foreach(doc ${CMAKE_BINARY_DIR}/changelog ${CMAKE_SOURCE_DIR}/README.md)
    get_filename_component(name ${doc} NAME)
    set(out ${CMAKE_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${out} DEPENDS ${doc}
      COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${doc} ${out} VERBATIM)
    list(APPEND debiandocs ${out})
  endforeach()
  # Not named after a file it makes: make would take the two for one.
  add_custom_target(debiandocs ALL DEPENDS ${debiandocs})
  install(FILES packaging/copyright ${debiandocs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane)
  # The library's two packages each need their own copyright and changelog.
  foreach(package liborvane1:lib liborvane-dev:dev)
    string(REPLACE ":" ";" package ${package})
    list(GET package 1 component)
    list(GET package 0 package)
    install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()
