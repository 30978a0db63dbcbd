# Cross-compiles for another Linux architecture with Debian's cross compilers, wholly static,
# and runs what it builds under qemu-user, so that test discovery and ctest work on the build
# machine. Included by the toolchain file of each architecture, which sets
# FORMLETTER_CROSS_TRIPLET (aarch64-linux-gnu, say) and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${FORMLETTER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FORMLETTER_CROSS_TRIPLET}-g++)

# The target's libraries come from Debian's multiarch packages (libssl-dev:arm64, say) in
# /usr/lib/<triplet>, with their headers in /usr/include and /usr/include/<triplet>, where the
# cross compiler already looks; the cross C library lives in /usr/<triplet>. The build
# machine's own libraries, in /usr/lib/<its triplet>, are never searched.
set(CMAKE_LIBRARY_ARCHITECTURE ${FORMLETTER_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${FORMLETTER_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A multiarch package that cannot be installed beside the build machine's own (its version
# must equal the machine's, and the archive may not have built that one for the target) may
# be unpacked into a folder instead, FORMLETTER_TARGET_ROOT, which is searched first.
if(FORMLETTER_TARGET_ROOT AND EXISTS "${FORMLETTER_TARGET_ROOT}")
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FORMLETTER_TARGET_ROOT)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${FORMLETTER_TARGET_ROOT}")
    foreach(language C CXX)
        string(APPEND CMAKE_${language}_FLAGS_INIT
            " -isystem ${FORMLETTER_TARGET_ROOT}/usr/include/${FORMLETTER_CROSS_TRIPLET}"
            " -isystem ${FORMLETTER_TARGET_ROOT}/usr/include")
    endforeach()
endif()
# pkg-config (which FindOpenSSL asks first) reports the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FORMLETTER_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Wholly static, so that qemu-user runs the programs without the target's shared libraries,
# and a library found here is taken as its .a.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)

find_program(FORMLETTER_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(FORMLETTER_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${FORMLETTER_QEMU}")
endif()
