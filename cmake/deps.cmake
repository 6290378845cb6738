# Every dependency comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

macro(vorn_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
endmacro()

# The headers alone of a library loaded on first use (platform/lazy_library.h):
# NAME_HEADERS never links it.
macro(vorn_pkg_headers name)
  add_library(${name}_HEADERS INTERFACE)
  target_include_directories(${name}_HEADERS INTERFACE ${${name}_INCLUDE_DIRS})
endmacro()

vorn_pkg(ZLIB_PC zlib)
vorn_pkg(MINIZIP minizip)
vorn_pkg(LIBARCHIVE libarchive)
vorn_pkg(LAME lame)
vorn_pkg(MPG123 libmpg123)
vorn_pkg(TAGLIB taglib)
vorn_pkg(FAAD faad2)
vorn_pkg(FFMPEG libavformat libavcodec libavutil libswresample libswscale)
vorn_pkg(VORBIS vorbisfile vorbisenc vorbis ogg)
vorn_pkg(SOUNDTOUCH soundtouch)
vorn_pkg(OPENMPT libopenmpt)
vorn_pkg(FLUIDSYNTH fluidsynth)
vorn_pkg(GME libgme)
vorn_pkg(PUGIXML pugixml)
vorn_pkg(CDIO libcdio)
vorn_pkg(CDDB libcddb)
vorn_pkg(SDL2 sdl2)
vorn_pkg(ALSA alsa)
foreach(lazy ZLIB_PC MINIZIP LAME MPG123 VORBIS)
  vorn_pkg_headers(${lazy})
endforeach()
find_package(GTest REQUIRED)

# libz80ex ships no pkg-config file.
find_library(Z80EX_LIBRARY z80ex REQUIRED)
find_path(Z80EX_INCLUDE_DIR z80ex/z80ex.h REQUIRED)
add_library(vorn_z80ex INTERFACE)
target_link_libraries(vorn_z80ex INTERFACE ${Z80EX_LIBRARY})
target_include_directories(vorn_z80ex INTERFACE ${Z80EX_INCLUDE_DIR})

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus)
if(VORN_BENCH)
  find_package(benchmark REQUIRED)
endif()
