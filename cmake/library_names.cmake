# The file names of the libraries loaded at run time (platform/lazy_library.h)
# are the SONAMEs of the libraries the build compiled against, read from the
# files pkg-config found, so they always match the headers and a packager's
# dependency tools can read them from the generated header.
find_program(VORN_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)

# vorn_soname(VAR PKG LIB): the SONAME of lib${LIB}.so among ${PKG}_LINK_LIBRARIES.
function(vorn_soname var pkg lib)
  set(file "")
  foreach(candidate ${${pkg}_LINK_LIBRARIES})
    get_filename_component(base ${candidate} NAME)
    if(base MATCHES "^lib${lib}\\.so")
      set(file ${candidate})
      break()
    endif()
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "lib${lib} not found among ${pkg}'s libraries: ${${pkg}_LINK_LIBRARIES}")
  endif()
  execute_process(COMMAND ${VORN_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "no SONAME in ${file}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

vorn_soname(VORN_SONAME_ZLIB ZLIB_PC z)
vorn_soname(VORN_SONAME_MINIZIP MINIZIP minizip)
vorn_soname(VORN_SONAME_ARCHIVE LIBARCHIVE archive)
vorn_soname(VORN_SONAME_LAME LAME mp3lame)
vorn_soname(VORN_SONAME_MPG123 MPG123 mpg123)
vorn_soname(VORN_SONAME_VORBISFILE VORBIS vorbisfile)
vorn_soname(VORN_SONAME_VORBIS VORBIS vorbis)
vorn_soname(VORN_SONAME_SDL2 SDL2 SDL2)
set(VORN_LIBRARY_NAMES_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/platform/library_names.h.in
  ${VORN_LIBRARY_NAMES_DIR}/platform/library_names.h @ONLY)
