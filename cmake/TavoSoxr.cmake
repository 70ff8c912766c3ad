# libsoxr, the resampler of the high-quality mode, from the first of these that is found:
#   1. the system's package through pkg-config (Debian's libsoxr-dev is the default here);
#   2. its source, fetched by git at a pinned tag and built as a static library, what a
#      machine with nothing installed (a Mac, say) gets. -DFETCHCONTENT_SOURCE_DIR_SOXR=<tree>
#      makes that step work offline from a local tree (with -DTAVO_SOXR_SYSTEM=OFF where a
#      package is installed).
# Afterwards the target TavoSoxr links it and TAVO_SOXR_ORIGIN says which one was taken.

option(TAVO_SOXR_SYSTEM "Use an installed libsoxr when pkg-config finds one" ON)
set(TAVO_SOXR_TAG 0.1.3)

add_library(TavoSoxr INTERFACE)

if(TAVO_SOXR_SYSTEM)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(TAVO_SOXR_PKG QUIET IMPORTED_TARGET soxr)
    endif()
endif()

if(TARGET PkgConfig::TAVO_SOXR_PKG)
    target_link_libraries(TavoSoxr INTERFACE PkgConfig::TAVO_SOXR_PKG)
    set(TAVO_SOXR_ORIGIN "installed package ${TAVO_SOXR_PKG_VERSION}")
else()
    include(FetchContent)
    FetchContent_Declare(soxr
        GIT_REPOSITORY https://git.code.sf.net/p/soxr/code
        GIT_TAG ${TAVO_SOXR_TAG}
        GIT_SHALLOW TRUE)
    # A static library of the plain resampler: no tests, examples, OpenMP or libsamplerate
    # bindings. Its build description predates CMake's current minimum.
    set(BUILD_TESTS OFF CACHE BOOL "" FORCE)
    set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
    set(WITH_OPENMP OFF CACHE BOOL "" FORCE)
    set(WITH_LSR_BINDINGS OFF CACHE BOOL "" FORCE)
    set(BUILD_SHARED_LIBS OFF)
    set(CMAKE_POLICY_VERSION_MINIMUM 3.5)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    FetchContent_MakeAvailable(soxr)
    target_link_libraries(TavoSoxr INTERFACE soxr)
    target_include_directories(TavoSoxr INTERFACE "${soxr_SOURCE_DIR}/src")
    if(FETCHCONTENT_SOURCE_DIR_SOXR)
        set(TAVO_SOXR_ORIGIN "local tree ${FETCHCONTENT_SOURCE_DIR_SOXR} (in place of fetching ${TAVO_SOXR_TAG})")
    else()
        set(TAVO_SOXR_ORIGIN "fetched ${TAVO_SOXR_TAG}")
    endif()
endif()
message(STATUS "libsoxr: ${TAVO_SOXR_ORIGIN}")
