# Run at build time by cmake/library.cmake: copies the library's linked
# object IN to OUT with every defined symbol but orvane_* made local.
#   cmake -DNM=... -DOBJCOPY=... -DIN=... -DOUT=... [-DCOFF=ON] -P hidesymbols.cmake
# COFF (Windows) has no groups to resolve inside the object: there a piece
# of inline code or a template's copy is a COMDAT section (".text$name")
# that the final link keeps one of by its symbol's name, so those symbols
# stay global. Every compiler makes the same ones, so they clash with
# nothing.
set(keep --wildcard --keep-global-symbol=orvane_*)
if(COFF)
  execute_process(COMMAND ${NM} --format=sysv --defined-only --extern-only ${IN}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${IN}: ${status}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(comdat "")
  foreach(line ${lines})
    if(line MATCHES "^([^ |]+) *\\|.*\\|[^|]*\\$[^|]*$")
      string(APPEND comdat "${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(WRITE ${OUT}.comdat "${comdat}")
  list(APPEND keep --keep-global-symbols=${OUT}.comdat)
endif()
execute_process(COMMAND ${OBJCOPY} ${keep} ${IN} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} ${IN}: ${status}")
endif()
