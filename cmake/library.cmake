# liborvane: static everywhere, shared too on Linux, with only orvane_*
# exported; installed with its header, orvane.pc and a CMake package.
# The formats' table, then the shared code, then each format's folder.
set(libsources lib/formats.cpp
               lib/common/version.cpp lib/common/crc32.cpp lib/common/format.cpp lib/common/delta.cpp lib/common/stream.cpp lib/common/blake3.cpp
               lib/common/status.cpp lib/deprecated.cpp
               lib/bps/format.cpp lib/bps/apply.cpp
               lib/bps/create/match.cpp lib/bps/create/parse.cpp lib/bps/create/write.cpp
               lib/ups/format.cpp lib/ups/apply.cpp lib/ups/create.cpp
               lib/ips/format.cpp lib/ips/reader.cpp lib/ips/apply.cpp lib/ips/survey.cpp lib/ips/shift.cpp
               lib/ips/create/create.cpp lib/ips/create/window.cpp lib/ips/create/plan.cpp
               lib/ips/create/rules.cpp lib/ips/create/step.cpp lib/ips/create/walk.cpp
               lib/ips/create/emit.cpp
               lib/vcdiff/format.cpp lib/vcdiff/read.cpp lib/vcdiff/decode.cpp lib/vcdiff/lzma.cpp
               lib/vcdiff/apply.cpp)
# The objects once, for both libraries.
add_library(libobjects OBJECT ${libsources})
set_target_properties(libobjects PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Position-independent code would otherwise keep the planner's small
# functions from being inlined, in case another library replaced them.
# And a function's static (window.h's lowestbit) would be a unique global,
# which objcopy cannot make local.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(libobjects PRIVATE -fno-semantic-interposition -fno-gnu-unique)
endif()
target_include_directories(libobjects PUBLIC ${CMAKE_SOURCE_DIR}/lib)
# VCDIFF's LZMA sections are read through liblzma: the system's (the native
# build: Debian's liblzma-dev, a shared library), else one compiled from
# Debian's xz-utils source into the library itself (cmake/xz.cmake: the
# cross builds, whose targets have none). A build with neither refuses them
# as unsupported. lzma says which (SYSTEM, SOURCE or OFF); lzmatests is
# the liblzma, with its encoders, that the tests link.
set(ORVANE_LZMA AUTO CACHE STRING "VCDIFF's LZMA sections: AUTO (the system's liblzma, else compiled \
from Debian's xz-utils source, else refused), ON (the same, with an error instead of refusing), OFF")
set_property(CACHE ORVANE_LZMA PROPERTY STRINGS AUTO ON OFF)
set(lzma OFF)
set(lzmatests)
set(xzobjects)
set(xzdepends)
if(ORVANE_LZMA STREQUAL "AUTO" OR ORVANE_LZMA)
  find_package(LibLZMA)
  if(LIBLZMA_FOUND)
    set(lzma SYSTEM)
    set(lzmatests LibLZMA::LibLZMA)
    target_link_libraries(libobjects PRIVATE LibLZMA::LibLZMA)
  else()
    include(cmake/xz.cmake)
    if(xzfound)
      set(lzma SOURCE)
      set(lzmatests xztest)
      set(xzobjects $<TARGET_OBJECTS:xzobjects>)
      set(xzdepends xzobjects ${xzobjects})
      target_include_directories(libobjects PRIVATE $<TARGET_PROPERTY:xzobjects,INTERFACE_INCLUDE_DIRECTORIES>)
    elseif(ORVANE_LZMA STREQUAL "AUTO")
      message(WARNING "No liblzma for the target, nor its source (${xzerror}): VCDIFF's LZMA sections will be refused")
    else()
      message(FATAL_ERROR "ORVANE_LZMA=ON, but the target has no liblzma, nor could its source be had: ${xzerror}")
    endif()
  endif()
endif()
if(NOT lzma STREQUAL "OFF")
  target_compile_definitions(libobjects PRIVATE ORVANE_LZMA)
endif()

# The static library is one object, linked from them with every symbol but
# orvane_* made local (cmake/hidesymbols.cmake), so that a program linking
# it meets none of the library's insides, nor its copies of the C++
# library's templates. The toolchain's own linker, through its compiler,
# resolves the groups of inline code inside it first (ELF; COFF has none).
# Without objcopy it is the objects as they are.
if(CMAKE_OBJCOPY AND CMAKE_NM AND NOT MSVC)
  set(linked ${CMAKE_BINARY_DIR}/liborvane-linked${CMAKE_CXX_OUTPUT_EXTENSION})
  set(hidden ${CMAKE_BINARY_DIR}/liborvane-hidden${CMAKE_CXX_OUTPUT_EXTENSION})
  if(WIN32)
    set(groups)
    set(coff ON)
  else()
    set(groups -Wl,--force-group-allocation)
    set(coff OFF)
  endif()
  add_custom_command(OUTPUT ${hidden}
    BYPRODUCTS ${linked}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib ${groups} -o ${linked} $<TARGET_OBJECTS:libobjects> ${xzobjects}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DIN=${linked}
            -DOUT=${hidden} -DCOFF=${coff} -P ${CMAKE_SOURCE_DIR}/cmake/hidesymbols.cmake
    DEPENDS libobjects $<TARGET_OBJECTS:libobjects> ${xzdepends} ${CMAKE_SOURCE_DIR}/cmake/hidesymbols.cmake
    COMMENT "Linking liborvane's objects into one, with only orvane_* global"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_library(liborvane STATIC ${hidden})
else()
  add_library(liborvane STATIC $<TARGET_OBJECTS:libobjects> ${xzobjects})
endif()
set_target_properties(liborvane PROPERTIES LINKER_LANGUAGE CXX)
set(libraries liborvane)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(liborvane-shared SHARED $<TARGET_OBJECTS:libobjects> ${xzobjects})
  set_target_properties(liborvane-shared PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION 1
    EXPORT_NAME orvane LINK_DEPENDS ${CMAKE_SOURCE_DIR}/lib/orvane.map)
  target_link_options(liborvane-shared PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/lib/orvane.map -Wl,--no-undefined)
  list(APPEND libraries liborvane-shared)
  set_target_properties(liborvane PROPERTIES EXPORT_NAME static)
else()
  set_target_properties(liborvane PROPERTIES EXPORT_NAME orvane)
endif()
foreach(l ${libraries})
  set_target_properties(${l} PROPERTIES OUTPUT_NAME orvane)
  target_include_directories(${l} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/lib>
                                         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(lzma STREQUAL "SYSTEM")
    target_link_libraries(${l} PRIVATE LibLZMA::LibLZMA)
  endif()
endforeach()
# What orvane.pc and the CMake package say a static link needs besides.
set(pcrequires "")
set(lzmadependency "")
if(lzma STREQUAL "SYSTEM")
  set(pcrequires "Requires.private: liblzma")
  set(lzmadependency "find_dependency(LibLZMA)")
endif()
# The static library is C++ inside: a C program, which the C compiler's
# driver links, needs the C++ runtime named, as orvane.pc's Libs.private does.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_libraries(liborvane INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)
endif()

# The header is C99 as well as C++.
add_library(headercheck OBJECT lib/headercheck.c)
set_target_properties(headercheck PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(headercheck PRIVATE lib)

install(TARGETS ${libraries} EXPORT orvane-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES lib/orvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT orvane-targets NAMESPACE orvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvane COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_file(cmake/orvane-config.cmake.in ${CMAKE_BINARY_DIR}/orvane-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvane-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvane-config.cmake ${CMAKE_BINARY_DIR}/orvane-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvane COMPONENT dev)
# orvane.pc finds the prefix from where it lies, so the tree can move;
# installed in /usr (the Debian packages) it names it, so that pkg-config
# leaves out the system's own folders.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(pcprefix /usr)
else()
  file(RELATIVE_PATH pcprefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pcprefix "\${pcfiledir}/${pcprefix}")
endif()
configure_file(cmake/orvane.pc.in ${CMAKE_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(WIN32)
  install(CODE "set(texts ${CMAKE_INSTALL_INCLUDEDIR}/orvane.h ${CMAKE_INSTALL_LIBDIR}/pkgconfig/orvane.pc
    ${CMAKE_INSTALL_LIBDIR}/cmake/orvane/*.cmake)
    include(${CMAKE_SOURCE_DIR}/cmake/crlf.cmake)" COMPONENT dev)
endif()

foreach(example softpatch mkpatch)
  add_executable(${example} examples/${example}.c)
  target_link_libraries(${example} PRIVATE liborvane)
  # Beside the programs, so that the tests run them as they run those.
  set_target_properties(${example} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF LINKER_LANGUAGE CXX RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
