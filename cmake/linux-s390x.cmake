# IBM Z Linux, big-endian (packages g++-s390x-linux-gnu and qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(FORMLETTER_CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
