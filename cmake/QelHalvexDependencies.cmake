# Dependencies come from the system (or, when cross-building, from the
# prefix that scripts/windows-deps.sh prepares).

find_package(Threads REQUIRED)
include(QelHalvexCppzmq)
if(NOT QELHALVEX_CPPZMQ_FOUND)
    message(FATAL_ERROR "cppzmq not found: neither a cppzmq package nor zmq.hpp with libzmq's ZeroMQ package")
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
