# The CLAP build comes from the JUCE extension that the CLAP community maintains (MIT
# licence; it carries the CLAP headers and the CLAP helpers, also MIT, as submodules),
# pinned to one commit, in this order:
#   1. its snapshot archive, unpacked into the build folder (CI and offline machines):
#      -DTAVO_CLAP_ARCHIVE=<file>, by default ../shared/ beside the checkout;
#   2. otherwise fetched by git at that commit, with its submodules.
# tavo_add_clap(<plug-in target> ...) then adds <target>_CLAP beside the other formats.

set(TAVO_CLAP_COMMIT 51a9359)
set(TAVO_CLAP_ARCHIVE "${PROJECT_SOURCE_DIR}/../shared/clap-juce-extensions-${TAVO_CLAP_COMMIT}.tar.xz"
    CACHE FILEPATH "The clap-juce-extensions snapshot to build the CLAP from, in place of fetching it")

if(EXISTS "${TAVO_CLAP_ARCHIVE}")
    set(tavo_clap_dir "${CMAKE_BINARY_DIR}/clap-juce-extensions-${TAVO_CLAP_COMMIT}")
    # Unpacked once per build folder: configuring again recompiles nothing.
    if(NOT EXISTS "${tavo_clap_dir}/clap-juce-extensions/CMakeLists.txt")
        file(REMOVE_RECURSE "${tavo_clap_dir}")
        file(ARCHIVE_EXTRACT INPUT "${TAVO_CLAP_ARCHIVE}" DESTINATION "${tavo_clap_dir}")
    endif()
    set(tavo_clap_source "${tavo_clap_dir}/clap-juce-extensions")
    set(TAVO_CLAP_ORIGIN "snapshot ${TAVO_CLAP_ARCHIVE}")
else()
    include(FetchContent)
    FetchContent_Declare(clap_juce_extensions
        GIT_REPOSITORY https://github.com/free-audio/clap-juce-extensions.git
        GIT_TAG ${TAVO_CLAP_COMMIT}
        GIT_SUBMODULES_RECURSE TRUE
        GIT_PROGRESS TRUE)
    FetchContent_GetProperties(clap_juce_extensions)
    if(NOT clap_juce_extensions_POPULATED)
        FetchContent_Populate(clap_juce_extensions)
    endif()
    set(tavo_clap_source "${clap_juce_extensions_SOURCE_DIR}")
    set(TAVO_CLAP_ORIGIN "fetched ${TAVO_CLAP_COMMIT}")
endif()

if(NOT EXISTS "${tavo_clap_source}/clap-libs/clap/include/clap/clap.h")
    message(FATAL_ERROR "clap-juce-extensions (${TAVO_CLAP_ORIGIN}) has no CLAP headers: its submodules are missing")
endif()
add_subdirectory("${tavo_clap_source}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)
message(STATUS "clap-juce-extensions ${TAVO_CLAP_COMMIT}: ${TAVO_CLAP_ORIGIN}")
