# The compiler's and linker's flags for every target of a project that builds the layers: the
# warnings, whether a warning stops the build, the hardening of the program, and which files are
# optimised how in a Release build. Included before cmake/formletter_layers.cmake, whose layers
# call formletter_optimise_for_size() and use FORMLETTER_SPEED_OPTIONS.
#
# FORMLETTER_WERROR (default OFF): a warning stops the build. The project's own presets and CI
#   turn it on; a packager's newer compiler, with warnings of its own, still builds.
# FORMLETTER_HARDENING (default ON): stack protector, fortified C library calls, stack clash
#   protection, control-flow protection on x86, and a relocation table that is read-only from
#   the start, each where the compiler and linker take it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

option(FORMLETTER_WERROR "Stop the build at any warning" OFF)
option(FORMLETTER_HARDENING "Compile and link the program with the compiler's hardening flags" ON)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    # Other compilers keep their own defaults; the layers' per-file levels are GCC's and clang's.
    function(formletter_optimise_for_size)
    endfunction()
    set(FORMLETTER_SPEED_OPTIONS "")
    return()
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(FORMLETTER_WERROR)
    add_compile_options(-Werror)
endif()
# Under the sanitizers GCC's flow analysis sees uninitialized reads in the sanitizers' own
# instrumentation, not in the code; clang has no such warning to silence.
get_directory_property(FORMLETTER_DIRECTORY_OPTIONS COMPILE_OPTIONS)
set(FORMLETTER_ALL_FLAGS "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${FORMLETTER_DIRECTORY_OPTIONS}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND FORMLETTER_ALL_FLAGS MATCHES "-fsanitize")
    add_compile_options(-Wno-maybe-uninitialized)
endif()

# A Release build chooses the optimisation level file by file: the layers' files for size, since
# every submission is a fresh process that pays for each page of code it runs, and the files
# whose loops run over every byte of the body for speed. CMake's own level for Release would
# stand on the same compile line beside those, so it is taken out of CMAKE_<LANG>_FLAGS_RELEASE
# and given instead to every target that does not choose by file (the program's entry, the
# tests): each file is compiled with one level.
set(FORMLETTER_RELEASE_LEVEL -O3)
foreach(language C CXX)
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_${language}_FLAGS_RELEASE}")
    if(levels)
        list(GET levels -1 level)
        string(STRIP "${level}" FORMLETTER_RELEASE_LEVEL)
    endif()
    string(REGEX REPLACE "(^| )-O[^ ]*" "" CMAKE_${language}_FLAGS_RELEASE
                         "${CMAKE_${language}_FLAGS_RELEASE}")
endforeach()
add_compile_options(
    "$<$<AND:$<CONFIG:Release>,$<NOT:$<BOOL:$<TARGET_PROPERTY:FORMLETTER_LEVEL_BY_FILE>>>>:${FORMLETTER_RELEASE_LEVEL}>")

# formletter_optimise_for_size(TARGET SOURCES...): in a Release build, TARGET's SOURCES are
# compiled for size, and TARGET takes no level of its own. A file set afterwards to
# FORMLETTER_SPEED_OPTIONS (set_source_files_properties replaces the list) is compiled for
# speed instead.
function(formletter_optimise_for_size target)
    set_property(TARGET ${target} PROPERTY FORMLETTER_LEVEL_BY_FILE ON)
    set_property(SOURCE ${ARGN} PROPERTY COMPILE_OPTIONS "$<$<CONFIG:Release>:-Os>")
endfunction()

# The byte loops' options: -O2, which vectorizes them, and with GCC the cheap vector cost model,
# under which GCC vectorizes loops whose trip count it cannot see. Clang has no such model to
# choose (its one vectorizer is on at -O2), so it gets the level alone.
check_cxx_compiler_flag(-fvect-cost-model=cheap FORMLETTER_TAKES_VECT_COST_MODEL)
if(FORMLETTER_TAKES_VECT_COST_MODEL)
    set(FORMLETTER_SPEED_OPTIONS "$<$<CONFIG:Release>:-O2;-fvect-cost-model=cheap>")
else()
    set(FORMLETTER_SPEED_OPTIONS "$<$<CONFIG:Release>:-O2>")
endif()

if(NOT FORMLETTER_HARDENING)
    return()
endif()

# formletter_harden_with(FLAG): compiles and links with FLAG where a program built with it links.
# The stack protector needs its flag at the link too: MinGW's GCC then links libssp, which has
# __stack_chk_fail.
function(formletter_harden_with flag)
    string(MAKE_C_IDENTIFIER "FORMLETTER_TAKES${flag}" taken)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
    check_cxx_compiler_flag(${flag} ${taken})
    if(${taken})
        add_compile_options(${flag})
        add_link_options(${flag})
        set_property(GLOBAL APPEND PROPERTY FORMLETTER_HARDENING_FLAGS ${flag})
    endif()
endfunction()

formletter_harden_with(-fstack-protector-strong)
# Windows' own stack probes (___chkstk_ms) already touch each page of a large frame, and MinGW's
# GCC fails on its own SEH unwind tables with the probes of this flag added.
if(NOT WIN32)
    formletter_harden_with(-fstack-clash-protection)
endif()
# Intel's and AMD's shadow stack and indirect branch tracking: x86 only.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    formletter_harden_with(-fcf-protection)
endif()

# Every symbol bound at start, then the relocation table made read-only: a write through a
# stray pointer cannot redirect a call. ELF linkers only (MinGW's PE linker has no -z).
check_linker_flag(CXX "-Wl,-z,relro,-z,now" FORMLETTER_TAKES_BIND_NOW)
if(FORMLETTER_TAKES_BIND_NOW)
    add_link_options("-Wl,-z,relro,-z,now")
endif()

# Fortified C library calls (memcpy, snprintf and the like checked against the object's size):
# the C library's headers do it only in optimised code, and warn without optimisation. Not
# under a sanitizer, which checks those calls itself and misses them fortified. A level that
# the packager's flags name already stays theirs; one that the compiler defines of itself is
# replaced, without a warning that it was.
if(NOT FORMLETTER_ALL_FLAGS MATCHES "-fsanitize" AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
    get_directory_property(CMAKE_REQUIRED_LINK_OPTIONS LINK_OPTIONS)
    check_cxx_source_compiles([[
        #include <cstdio>
        #include <cstring>
        int main(int count, char** words) {
            char copy[16];
            std::strncpy(copy, words[0], sizeof copy - 1);
            copy[sizeof copy - 1] = 0;
            return std::snprintf(copy, sizeof copy, "%d", count) + copy[0];
        }]] FORMLETTER_TAKES_FORTIFY_SOURCE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(FORMLETTER_TAKES_FORTIFY_SOURCE)
        if(CMAKE_CXX_FLAGS MATCHES "(^| )-O([1-9sgz]|fast)?( |$)")
            set(optimised 1)
        else()
            set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
        endif()
        add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
        set_property(GLOBAL APPEND PROPERTY FORMLETTER_HARDENING_FLAGS
                     -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
endif()

# The compile flags chosen above, for what is built beside the program with the same hardening
# (bench/run's static-pie baseline), so that the list lives here alone.
get_property(formletter_hardening GLOBAL PROPERTY FORMLETTER_HARDENING_FLAGS)
list(JOIN formletter_hardening " " formletter_hardening)
file(WRITE "${CMAKE_BINARY_DIR}/hardening-flags.txt" "${formletter_hardening}\n")
