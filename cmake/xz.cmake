# liblzma compiled from Debian's xz-utils source (cmake/xz-source fetches
# and unpacks it once per clone, or takes ORVANE_XZ_SOURCE), for a target
# with no liblzma of its own: the cross builds. Its .xz stream decoder goes
# into liborvane (xzobjects, beside libobjects), so that the static library
# needs nothing besides; with the encoders too, xztest is the tests' liblzma.
# cmake/liblzma/config.h stands in for the one its configure writes. Its own
# code, not ours: its warnings are not shown. Sets xzfound.
set(ORVANE_XZ_SOURCE "$ENV{ORVANE_XZ_SOURCE}" CACHE PATH
  "Debian's xz-utils source, unpacked or its .dsc and tarballs (else fetched into build-xz/)")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ORVANE_XZ_SOURCE=${ORVANE_XZ_SOURCE}
                        bash ${CMAKE_SOURCE_DIR}/cmake/xz-source
  OUTPUT_VARIABLE xzdir ERROR_VARIABLE xzerror RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
set(xzfound OFF)
if(NOT status EQUAL 0 OR NOT EXISTS ${xzdir}/src/liblzma/api/lzma.h)
  return()
endif()
set(xzfound ON)
message(STATUS "liblzma: compiled from ${xzdir}")
set(xzlib ${xzdir}/src/liblzma)
set(xzdecoder common/common.c common/block_util.c common/filter_common.c common/stream_flags_common.c
              common/vli_size.c common/block_decoder.c common/block_header_decoder.c common/filter_decoder.c
              common/filter_flags_decoder.c common/index_hash.c common/stream_decoder.c common/stream_flags_decoder.c
              common/vli_decoder.c check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c
              check/crc64_table.c check/sha256.c lz/lz_decoder.c lzma/lzma_decoder.c lzma/lzma2_decoder.c)
# lzma_easy_encoder's: the tests make their streams with it.
set(xzencoder common/easy_preset.c common/easy_encoder.c common/index.c common/index_encoder.c
              common/block_encoder.c common/block_header_encoder.c common/filter_encoder.c
              common/filter_flags_encoder.c common/stream_encoder.c common/stream_flags_encoder.c
              common/vli_encoder.c lz/lz_encoder.c lz/lz_encoder_mf.c lzma/lzma_encoder.c
              lzma/lzma_encoder_optimum_fast.c lzma/lzma_encoder_optimum_normal.c lzma/lzma_encoder_presets.c
              lzma/lzma2_encoder.c lzma/fastpos_table.c rangecoder/price_table.c)
list(TRANSFORM xzdecoder PREPEND ${xzlib}/)
list(TRANSFORM xzencoder PREPEND ${xzlib}/)
add_library(xzobjects OBJECT ${xzdecoder})
set(xztargets xzobjects)
if(ORVANE_TESTS)
  add_library(xztest STATIC EXCLUDE_FROM_ALL ${xzdecoder} ${xzencoder})
  target_compile_definitions(xztest PRIVATE ORVANE_XZ_ENCODER)
  list(APPEND xztargets xztest)
endif()
foreach(t ${xztargets})
  set_target_properties(${t} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${t} PRIVATE HAVE_CONFIG_H)
  target_compile_options(${t} PRIVATE -w)
  # mingw-w64's default code model reaches another object's data through a
  # pointer of its own, a COMDAT (.refptr.lzma_crc32_table) that stays
  # global in liborvane.a (cmake/hidesymbols.cmake); the small model, which
  # a static link allows, has none.
  if(WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${t} PRIVATE -mcmodel=small)
  endif()
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/liblzma ${xzlib}/common ${xzlib}/check
    ${xzlib}/lz ${xzlib}/lzma ${xzlib}/rangecoder ${xzlib}/delta ${xzlib}/simple ${xzdir}/src/common
    PUBLIC ${xzlib}/api)
endforeach()
