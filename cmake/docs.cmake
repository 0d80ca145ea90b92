# Man pages carry the project's version. Installed gzipped where man reads
# them; on Windows as plain text beside the programs.
set(manpages)
foreach(command ${commands})
  set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
  configure_file(man/${command}.1.in ${page} @ONLY)
  if(WIN32)
    set(out ${page}.txt)
    add_custom_command(OUTPUT ${out} DEPENDS ${page}
      COMMAND sh -c "groff -man -Tascii -P-cbou \"$0\" > \"$1\"" ${page} ${out} VERBATIM)
  else()
    set(out ${page}.gz)
    add_custom_command(OUTPUT ${out} DEPENDS ${page}
      COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${page} ${out} VERBATIM)
  endif()
  list(APPEND manpages ${out})
endforeach()
add_custom_target(manpages ALL DEPENDS ${manpages})

if(WIN32)
  install(FILES ${manpages} README.md LICENSE DESTINATION .)
else()
  install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz DEPENDS ${CMAKE_BINARY_DIR}/changelog
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/changelog
            ${CMAKE_BINARY_DIR}/changelog.gz VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane)
endif()
