# Run by cpack before it packages: the symbols file of liborvane1 must list
# exactly what the staged shared library exports (nm -D), so that
# dpkg-shlibdeps gives the programs built against it the right dependency.
# A symbol added to lib/orvane.map's ORVANE_1 goes into the file with the
# version it first ships in.
file(GLOB_RECURSE libs "${CPACK_TEMPORARY_DIRECTORY}/*/liborvane.so.*.*")
if(NOT libs)
  return() # a package without the shared library
endif()
list(GET libs 0 lib)
execute_process(COMMAND "${CPACK_ORVANE_NM}" -D --defined-only "${lib}"
  OUTPUT_VARIABLE nm RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm -D ${lib}: ${status}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm}")
set(exported)
foreach(line ${lines})
  # "ADDRESS TYPE NAME@@VERSION", or "ADDRESS A VERSION" for the version node
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  string(REPLACE "@@" "@" name "${name}")
  if(NOT name MATCHES "@")
    set(name "${name}@${name}")
  endif()
  list(APPEND exported "${name}")
endforeach()
file(STRINGS "${CPACK_ORVANE_SYMBOLS}" entries REGEX "^ ")
set(listed)
foreach(entry ${entries})
  string(REGEX REPLACE "^ ([^ ]+) .*" "\\1" name "${entry}")
  list(APPEND listed "${name}")
endforeach()
set(missing ${exported})
list(REMOVE_ITEM missing ${listed})
set(gone ${listed})
list(REMOVE_ITEM gone ${exported})
if(missing OR gone)
  message(FATAL_ERROR "${CPACK_ORVANE_SYMBOLS} does not match what ${lib} exports:"
    " not listed: ${missing}; listed but not exported: ${gone}")
endif()
