# Makes the target `cppzmq` available and sets QELHALVEX_CPPZMQ_FOUND. Used by
# the build and by the installed package's config, so that a host finds
# ZeroMQ the way the library was built with it.
#
# cppzmq's own CMake package when there is one; otherwise (a prefix with only
# cppzmq's headers, as the Windows cross prefix) zmq.hpp on the include path
# plus libzmq's own ZeroMQ package, whose static target brings ZMQ_STATIC and
# the Winsock libraries.

find_package(cppzmq CONFIG QUIET)
if(cppzmq_FOUND)
    set(QELHALVEX_CPPZMQ_FOUND TRUE)
    set(QELHALVEX_CPPZMQ_FROM_PACKAGE TRUE)
    return()
endif()

set(QELHALVEX_CPPZMQ_FOUND FALSE)
set(QELHALVEX_CPPZMQ_FROM_PACKAGE FALSE)
find_path(QELHALVEX_CPPZMQ_INCLUDE_DIR zmq.hpp)
find_package(ZeroMQ CONFIG QUIET)
if(NOT QELHALVEX_CPPZMQ_INCLUDE_DIR OR NOT (TARGET libzmq OR TARGET libzmq-static))
    return()
endif()
if(NOT TARGET cppzmq)
    add_library(cppzmq INTERFACE IMPORTED)
    target_include_directories(cppzmq INTERFACE "${QELHALVEX_CPPZMQ_INCLUDE_DIR}")
    if(TARGET libzmq)
        target_link_libraries(cppzmq INTERFACE libzmq)
    else()
        target_link_libraries(cppzmq INTERFACE libzmq-static)
    endif()
endif()
set(QELHALVEX_CPPZMQ_FOUND TRUE)
