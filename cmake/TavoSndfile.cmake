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

# One library from its git tag, built with the project. OVERRIDE: later find_package calls
# for it find this build. OPTIONS: its own cache switches, NAME=ON or NAME=OFF.
macro(tavo_fetch name repository tag)
    cmake_parse_arguments(tavo_fetch "OVERRIDE" "" "OPTIONS" ${ARGN})
    foreach(tavo_option IN LISTS tavo_fetch_OPTIONS)
        string(REPLACE "=" ";" tavo_option "${tavo_option}")
        list(GET tavo_option 0 tavo_option_name)
        list(GET tavo_option 1 tavo_option_value)
        set(${tavo_option_name} ${tavo_option_value} CACHE BOOL "" FORCE)
    endforeach()
    if(tavo_fetch_OVERRIDE)
        FetchContent_Declare(${name} GIT_REPOSITORY ${repository} GIT_TAG ${tag} GIT_SHALLOW TRUE OVERRIDE_FIND_PACKAGE)
    else()
        FetchContent_Declare(${name} GIT_REPOSITORY ${repository} GIT_TAG ${tag} GIT_SHALLOW TRUE)
    endif()
    FetchContent_MakeAvailable(${name})
endmacro()

tavo_fetch(ogg https://github.com/xiph/ogg.git v1.3.5 OVERRIDE)
tavo_fetch(vorbis https://github.com/xiph/vorbis.git v1.3.7 OVERRIDE)
# libsndfile takes the Xiph codecs all together or none: Opus comes along, unused here.
tavo_fetch(opus https://github.com/xiph/opus.git v1.4 OVERRIDE
    OPTIONS OPUS_BUILD_PROGRAMS=OFF OPUS_BUILD_TESTING=OFF OPUS_INSTALL_PKG_CONFIG_MODULE=OFF
            OPUS_INSTALL_CMAKE_CONFIG_MODULE=OFF)
tavo_fetch(flac https://github.com/xiph/flac.git 1.4.3 OVERRIDE
    OPTIONS BUILD_CXXLIBS=OFF BUILD_UTILS=OFF WITH_OGG=ON WITH_STACK_PROTECTOR=OFF)

# Nothing from the system: no MPEG, Speex, SQLite or audio devices (its test programs'
# business, and outside libraries the bundles would need).
foreach(package mp3lame mpg123 Speex SQLite3 Sndio ALSA)
    set(CMAKE_DISABLE_FIND_PACKAGE_${package} ON)
endforeach()
tavo_fetch(sndfile https://github.com/libsndfile/libsndfile.git 1.2.2
    OPTIONS ENABLE_EXTERNAL_LIBS=ON ENABLE_MPEG=OFF ENABLE_CPACK=OFF ENABLE_PACKAGE_CONFIG=OFF
            INSTALL_PKGCONFIG_MODULE=OFF)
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
