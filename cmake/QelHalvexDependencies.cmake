# Dependencies come from the system (or, when cross-building, from the
# prefix that scripts/windows-deps.sh prepares).

find_package(Threads REQUIRED)
find_package(cppzmq CONFIG QUIET)
if(NOT cppzmq_FOUND)
    # No cppzmq package (the Windows cross prefix has only its headers): the
    # target is zmq.hpp plus libzmq's own package, whose static target brings
    # ZMQ_STATIC and the Winsock libraries.
    find_path(QELHALVEX_CPPZMQ_INCLUDE_DIR zmq.hpp REQUIRED)
    find_package(ZeroMQ CONFIG REQUIRED)
    add_library(cppzmq INTERFACE IMPORTED)
    target_include_directories(cppzmq INTERFACE "${QELHALVEX_CPPZMQ_INCLUDE_DIR}")
    if(TARGET libzmq)
        target_link_libraries(cppzmq INTERFACE libzmq)
    else()
        target_link_libraries(cppzmq INTERFACE libzmq-static)
    endif()
endif()
find_package(jsoncpp CONFIG REQUIRED)

if(TARGET JsonCpp::JsonCpp)
    set(QELHALVEX_JSONCPP_TARGET JsonCpp::JsonCpp)
elseif(TARGET jsoncpp_lib)
    set(QELHALVEX_JSONCPP_TARGET jsoncpp_lib)
else()
    set(QELHALVEX_JSONCPP_TARGET jsoncpp_static)
endif()

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
