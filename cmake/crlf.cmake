# At install: CR LF line ends in the text files that the Windows zip takes
# from the library's install (its header, orvane.pc and the CMake package),
# as in the zip's other text files. texts: globs under the install prefix.
foreach(glob ${texts})
  file(GLOB files "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${glob}")
  foreach(text ${files})
    file(READ "${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${text}" "${content}")
  endforeach()
endforeach()
