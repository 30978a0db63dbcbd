# A GTest package for cross builds: the host's GoogleTest libraries cannot link into a program
# for another OS, so Debian's GoogleTest sources (package googletest) are built into this build.
# Point GTest_DIR here; it provides GTest::gtest and GTest::gtest_main as the installed package
# does (the tests use no GoogleMock).
set(FORMLETTER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target")
if(NOT EXISTS "${FORMLETTER_GOOGLETEST_SOURCE}/CMakeLists.txt")
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE
        "no GoogleTest sources in ${FORMLETTER_GOOGLETEST_SOURCE} (install package googletest)")
    return()
endif()

if(NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory("${FORMLETTER_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL)
    # Our -Werror is for our own code; a warning in GoogleTest's must not stop the build.
    set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
endif()
set(GTest_FOUND TRUE)
