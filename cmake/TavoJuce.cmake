# Where JUCE comes from, in this order:
#   1. -DTAVO_JUCE_DIR=<a JUCE source tree>, added as a subdirectory;
#   2. an installed JUCE package, 7.0.5 or later (Debian's juce-modules-source is the default here);
#   3. JUCE 8.0.12 fetched by its git tag, what a machine with nothing installed gets.
#      -DFETCHCONTENT_SOURCE_DIR_JUCE=<tree> makes that step work offline from a local tree
#      (with -DCMAKE_DISABLE_FIND_PACKAGE_JUCE=ON where a JUCE package is installed).
# Afterwards TAVO_JUCE_ORIGIN says which one was taken, and tavo_link_framework_deps()
# links what the JUCE in use leaves to the system.

set(TAVO_JUCE_DIR "" CACHE PATH "A JUCE source tree to build with, in place of an installed JUCE")
set(TAVO_JUCE_MINIMUM 7.0.5)
set(TAVO_JUCE_TAG 8.0.12)

if(TAVO_JUCE_DIR)
    if(NOT EXISTS "${TAVO_JUCE_DIR}/CMakeLists.txt" OR NOT EXISTS "${TAVO_JUCE_DIR}/modules/juce_core")
        message(FATAL_ERROR "TAVO_JUCE_DIR=${TAVO_JUCE_DIR} is not a JUCE source tree (no CMakeLists.txt and modules/)")
    endif()
    add_subdirectory("${TAVO_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    set(TAVO_JUCE_ORIGIN "source tree ${TAVO_JUCE_DIR}")
else()
    # JUCE's package accepts only its exact version when one is asked for: ask for none
    # and check the minimum here.
    find_package(JUCE CONFIG QUIET)
    if(JUCE_FOUND)
        if(JUCE_VERSION VERSION_LESS TAVO_JUCE_MINIMUM)
            message(FATAL_ERROR "JUCE ${JUCE_VERSION} found in ${JUCE_DIR}: ${TAVO_JUCE_MINIMUM} or later is needed "
                                "(or give a JUCE source tree with -DTAVO_JUCE_DIR=...)")
        endif()
        set(TAVO_JUCE_ORIGIN "installed package ${JUCE_DIR}")
    else()
        include(FetchContent)
        FetchContent_Declare(JUCE
            GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
            GIT_TAG ${TAVO_JUCE_TAG}
            GIT_SHALLOW TRUE
            GIT_PROGRESS TRUE)
        FetchContent_MakeAvailable(JUCE)
        if(FETCHCONTENT_SOURCE_DIR_JUCE)
            set(TAVO_JUCE_ORIGIN "local tree ${FETCHCONTENT_SOURCE_DIR_JUCE} (in place of fetching ${TAVO_JUCE_TAG})")
        else()
            set(TAVO_JUCE_ORIGIN "fetched ${TAVO_JUCE_TAG}")
        endif()
    endif()
endif()

if(NOT JUCE_MODULES_DIR OR NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message(FATAL_ERROR "JUCE (${TAVO_JUCE_ORIGIN}) gives no modules folder")
endif()
# A JUCE added as a subdirectory keeps its version in its own scope: read it from the modules.
if(NOT JUCE_VERSION)
    file(STRINGS "${JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h" juce_version_lines
         REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) +[0-9]+")
    string(REGEX REPLACE "[^;]*JUCE_[A-Z_]+ +([0-9]+)" "\\1" juce_version_numbers "${juce_version_lines}")
    string(REPLACE ";" "." JUCE_VERSION "${juce_version_numbers}")
endif()
message(STATUS "JUCE ${JUCE_VERSION}: ${TAVO_JUCE_ORIGIN}")

# A JUCE built from its own sources compiles its bundled FLAC, Ogg Vorbis, PNG and JPEG
# code. Debian's packaging switches that code off in juce_core.h and uses the system
# libraries instead: every binary that contains juce_audio_formats or juce_graphics must
# then link them, or it loads with undefined symbols.
file(STRINGS "${JUCE_MODULES_DIR}/juce_core/juce_core.h" tavo_juce_system_codecs
     REGEX "^#define JUCE_INCLUDE_FLAC_CODE 0")
if(tavo_juce_system_codecs)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
endif()

# Links the system codec and image libraries to `target` when the JUCE in use needs them.
function(tavo_link_framework_deps target scope)
    if(TARGET PkgConfig::TAVO_CODECS)
        target_link_libraries(${target} ${scope} PkgConfig::TAVO_CODECS)
    endif()
    # Debian's juce_add_plugin links libpng and libjpeg for a plug-in; a plain library or
    # test executable that compiles juce_graphics has to ask for them itself.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${target} ${scope} juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
endfunction()
