# libarchive for a cross build's target, which has none: zlib (zip's
# deflate, gzip), liblzma (7z) and libarchive's reader, each compiled by its
# own CMake build with the same toolchain, from Debian's source packages
# (cmake/archive-source, and cmake/xz-source for xz-utils), once per build
# folder, while this one is configured. Sets archivefound, and on it
# LibArchive_INCLUDE_DIRS and archivelibrary.
set(archivefound OFF)
set(ORVANE_ARCHIVE_SOURCE "$ENV{ORVANE_ARCHIVE_SOURCE}" CACHE PATH
  "Debian's libarchive and zlib sources, their .dsc and tarballs (else fetched into build-archive/)")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORVANE_ARCHIVE_SOURCE=${ORVANE_ARCHIVE_SOURCE}
                        bash ${CMAKE_SOURCE_DIR}/cmake/archive-source
  OUTPUT_VARIABLE dirs ERROR_VARIABLE archiveerror RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  return()
endif()
string(REPLACE "\n" ";" dirs "${dirs}")
list(GET dirs 0 libarchivedir)
list(GET dirs 1 zlibdir)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "ORVANE_XZ_SOURCE=${ORVANE_XZ_SOURCE}"
                        bash ${CMAKE_SOURCE_DIR}/cmake/xz-source
  OUTPUT_VARIABLE xzsourcedir ERROR_VARIABLE archiveerror RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  return()
endif()

get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
if(NOT EXISTS ${toolchain})
  get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
endif()
include(ProcessorCount)
ProcessorCount(cores)
if(cores EQUAL 0 OR cores GREATER 6)
  set(cores 6)
endif()
set(deps ${CMAKE_BINARY_DIR}/archive-deps)

# One dependency's build, unless its library is there from a run before.
function(builddep name source library target)
  if(EXISTS ${deps}/${name}/${library})
    return()
  endif()
  message(STATUS "libarchive for the target: compiling ${name} from ${source}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${deps}/${name}
                          -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
                          -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON ${ARGN}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${deps}/${name} --target ${target} -j ${cores}
      OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    set(archiveerror "${name}: ${err}" PARENT_SCOPE)
  endif()
endfunction()

builddep(zlib ${CMAKE_SOURCE_DIR}/cmake/zlib libzlibstatic.a zlibstatic -DZLIB_SOURCE=${zlibdir})
set(zinclude ${deps}/zlib/include)
builddep(xz ${xzsourcedir} liblzma.a liblzma)
set(zlib ${deps}/zlib/libzlibstatic.a)
set(lzma ${deps}/xz/liblzma.a)
if(NOT EXISTS ${zlib} OR NOT EXISTS ${lzma})
  return()
endif()
# The reader alone, its formats' codecs through zlib and liblzma only.
# libarchive's check whether zlib wants ZLIB_WINAPI runs a program, which
# a cross build cannot: Debian's zlib source does not.
builddep(libarchive ${libarchivedir} libarchive/libarchive.a archive_static
  -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_CNG=OFF
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF
  -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF
  -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR=${xzsourcedir}/src/liblzma/api -DLIBLZMA_LIBRARY=${lzma}
  -DZLIB_INCLUDE_DIR=${zinclude} -DZLIB_LIBRARY=${zlib} -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB=${zlib})
set(library ${deps}/libarchive/libarchive/libarchive.a)
if(NOT EXISTS ${library})
  file(GLOB library ${deps}/libarchive/libarchive/libarchive*.a)
endif()
if(NOT library)
  return()
endif()
set(archivefound ON)
set(LibArchive_INCLUDE_DIRS ${libarchivedir}/libarchive)
set(archivelibrary ${library} ${lzma} ${zlib})
message(STATUS "libarchive for the target: ${library}")
