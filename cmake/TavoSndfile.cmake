# libsndfile, which reads every sample file, as the target tavo::sndfile:
#   - where pkg-config finds it (Debian's libsndfile1-dev), the system library;
#   - on macOS, or with -DTAVO_SNDFILE_FROM_SOURCE=ON, a static libsndfile built from its
#     source release with FLAC, Ogg and Vorbis, themselves built from source, so that the
#     plug-in bundles need no library from outside. They are fetched by git tag as JUCE is;
#     -DFETCHCONTENT_SOURCE_DIR_<NAME>=<tree> (SNDFILE, FLAC, OGG, VORBIS) builds from
#     local trees instead.
if(APPLE)
    set(tavo_sndfile_source_default ON)
else()
    set(tavo_sndfile_source_default OFF)
endif()
option(TAVO_SNDFILE_FROM_SOURCE "Build a static libsndfile with FLAC, Ogg and Vorbis from source" ${tavo_sndfile_source_default})

if(NOT TAVO_SNDFILE_FROM_SOURCE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAVO_SNDFILE REQUIRED sndfile)
    # The library and its own header folder only: the package's other include folders
    # (its codecs') would change every compile command of the sources that link it.
    add_library(tavo_sndfile INTERFACE)
    target_include_directories(tavo_sndfile INTERFACE ${TAVO_SNDFILE_INCLUDEDIR})
    target_link_libraries(tavo_sndfile INTERFACE ${TAVO_SNDFILE_LINK_LIBRARIES})
    add_library(tavo::sndfile ALIAS tavo_sndfile)
    message(STATUS "libsndfile ${TAVO_SNDFILE_VERSION}: system library")
    return()
endif()

# FetchContent's find_package redirection (CMake 3.24) lets libsndfile's own look-ups of
# Ogg, Vorbis, FLAC and Opus find the libraries built here.
cmake_minimum_required(VERSION 3.24)
include(FetchContent)

# Static, position-independent (they end up inside plug-in bundles), and nothing but the
# libraries themselves: no programs, tests, documentation or install rules.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(INSTALL_DOCS OFF CACHE BOOL "" FORCE)
set(INSTALL_MANPAGES OFF CACHE BOOL "" FORCE)
set(INSTALL_PKGCONFIG_MODULES OFF CACHE BOOL "" FORCE)
set(INSTALL_CMAKE_PACKAGE_MODULE OFF CACHE BOOL "" FORCE)
set(BUILD_PROGRAMS OFF CACHE BOOL "" FORCE)
set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)

FetchContent_Declare(ogg
    GIT_REPOSITORY https://github.com/xiph/ogg.git
    GIT_TAG v1.3.5
    GIT_SHALLOW TRUE
    OVERRIDE_FIND_PACKAGE)
set(INSTALL_CMAKE_PACKAGE_MODULE OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(ogg)

FetchContent_Declare(vorbis
    GIT_REPOSITORY https://github.com/xiph/vorbis.git
    GIT_TAG v1.3.7
    GIT_SHALLOW TRUE
    OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(vorbis)

# libsndfile takes the Xiph codecs all together or none: Opus comes along, unused here.
FetchContent_Declare(opus
    GIT_REPOSITORY https://github.com/xiph/opus.git
    GIT_TAG v1.4
    GIT_SHALLOW TRUE
    OVERRIDE_FIND_PACKAGE)
set(OPUS_BUILD_PROGRAMS OFF CACHE BOOL "" FORCE)
set(OPUS_BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(OPUS_INSTALL_PKG_CONFIG_MODULE OFF CACHE BOOL "" FORCE)
set(OPUS_INSTALL_CMAKE_CONFIG_MODULE OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(opus)

FetchContent_Declare(flac
    GIT_REPOSITORY https://github.com/xiph/flac.git
    GIT_TAG 1.4.3
    GIT_SHALLOW TRUE
    OVERRIDE_FIND_PACKAGE)
set(BUILD_CXXLIBS OFF CACHE BOOL "" FORCE)
set(BUILD_UTILS OFF CACHE BOOL "" FORCE)
set(INSTALL_MANPAGES OFF CACHE BOOL "" FORCE)
set(WITH_OGG ON CACHE BOOL "" FORCE)
set(WITH_STACK_PROTECTOR OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(flac)

FetchContent_Declare(sndfile
    GIT_REPOSITORY https://github.com/libsndfile/libsndfile.git
    GIT_TAG 1.2.2
    GIT_SHALLOW TRUE)
set(ENABLE_EXTERNAL_LIBS ON CACHE BOOL "" FORCE)
set(ENABLE_MPEG OFF CACHE BOOL "" FORCE)
set(ENABLE_CPACK OFF CACHE BOOL "" FORCE)
set(ENABLE_PACKAGE_CONFIG OFF CACHE BOOL "" FORCE)
set(INSTALL_PKGCONFIG_MODULE OFF CACHE BOOL "" FORCE)
# Nothing from the system: no MPEG, Speex, SQLite or audio devices (its test programs'
# business, and outside libraries the bundles would need).
foreach(package mp3lame mpg123 Speex SQLite3 Sndio ALSA)
    set(CMAKE_DISABLE_FIND_PACKAGE_${package} ON)
endforeach()
FetchContent_MakeAvailable(sndfile)
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG OFF)

# libsndfile leaves out the codecs it did not find, without a word: say so here.
get_target_property(tavo_sndfile_links sndfile LINK_LIBRARIES)
if(NOT tavo_sndfile_links MATCHES "BOOL:1>:FLAC::FLAC")
    message(FATAL_ERROR "libsndfile was configured without FLAC, Ogg and Vorbis: ${tavo_sndfile_links}")
endif()

add_library(tavo_sndfile INTERFACE)
target_link_libraries(tavo_sndfile INTERFACE SndFile::sndfile)
add_library(tavo::sndfile ALIAS tavo_sndfile)
message(STATUS "libsndfile 1.2.2: static, built from source with FLAC 1.4.3, Ogg 1.3.5 and Vorbis 1.3.7")
