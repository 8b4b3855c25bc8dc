include(CMakePackageConfigHelpers)

set(QELHALVEX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/QelHalvex")

# README, licence, changelog, docs/ and every file they link to under
# share/doc/qelhalvex, laid out as in the source tree so that the links hold
# (the package test package_doc_links follows each one).
install(FILES
    "${PROJECT_SOURCE_DIR}/README.md"
    "${PROJECT_SOURCE_DIR}/LICENSE"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    "${PROJECT_SOURCE_DIR}/CONTRIBUTING.md"
    "${PROJECT_SOURCE_DIR}/SECURITY.md"
    DESTINATION ${QELHALVEX_INSTALL_DOCDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/"
    DESTINATION ${QELHALVEX_INSTALL_DOCDIR}/docs
    PATTERN "api" EXCLUDE)
foreach(_qel_linked IN ITEMS bench/README.md bench/roundtrip.svg fuzz/README.md tests/package/independent_broker.py)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${_qel_linked}")
        get_filename_component(_qel_linked_dir "${_qel_linked}" DIRECTORY)
        install(FILES "${PROJECT_SOURCE_DIR}/${_qel_linked}" DESTINATION ${QELHALVEX_INSTALL_DOCDIR}/${_qel_linked_dir})
    endif()
endforeach()
if(EXISTS "${PROJECT_SOURCE_DIR}/examples")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/"
        DESTINATION ${QELHALVEX_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.md" PATTERN "*.cpp" PATTERN "*.h" PATTERN "CMakeLists.txt")
endif()

# The exported headers are C++17; consumers of the package get that standard
# at least.
target_compile_features(qelhalvex INTERFACE cxx_std_17)

install(TARGETS qelhalvex EXPORT QelHalvexTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/torvel"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
install(EXPORT QelHalvexTargets
    NAMESPACE QelHalvex::
    DESTINATION ${QELHALVEX_CMAKE_DIR})

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/QelHalvexConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/QelHalvexConfig.cmake"
    INSTALL_DESTINATION ${QELHALVEX_CMAKE_DIR})
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/QelHalvexConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/QelHalvexConfig.cmake"
    "${PROJECT_BINARY_DIR}/QelHalvexConfigVersion.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/QelHalvexCppzmq.cmake"
    DESTINATION ${QELHALVEX_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so any prefix works.
file(RELATIVE_PATH QELHALVEX_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" QELHALVEX_PC_TO_PREFIX "${QELHALVEX_PC_TO_PREFIX}")
# The public header includes cppzmq's zmq.hpp: require cppzmq where its
# package says it is installed, else libzmq (whose include folder then holds
# cppzmq's headers, as in the Windows cross prefix).
if(QELHALVEX_CPPZMQ_FROM_PACKAGE)
    set(QELHALVEX_PC_REQUIRES "cppzmq")
else()
    set(QELHALVEX_PC_REQUIRES "libzmq")
endif()
set(QELHALVEX_PC_CFLAGS "")
set(QELHALVEX_PC_LIBS "")
set(QELHALVEX_PC_REQUIRES_PRIVATE "")
# What the library's own objects need. A shared library brings it along; a
# static one needs it on every host's link line, so there it is not private:
# plain `pkg-config --cflags --libs` links a static build too, without
# --static (whose walk through libzmq's private dependencies fails on
# Debian 12: norm.pc names a file).
set(_qel_needs "jsoncpp")
if(WIN32)
    set(_qel_needs_libs " -lrpcrt4 -ladvapi32 -lshell32")
else()
    string(APPEND _qel_needs " uuid")
    set(_qel_needs_libs " -lpthread")
endif()
if(BUILD_SHARED_LIBS)
    set(QELHALVEX_PC_CFLAGS "-DQELHALVEX_USING_SHARED")
    set(QELHALVEX_PC_REQUIRES_PRIVATE "${_qel_needs}")
else()
    string(APPEND QELHALVEX_PC_REQUIRES " ${_qel_needs}")
    string(APPEND QELHALVEX_PC_LIBS "${_qel_needs_libs}")
endif()
# A static libzmq on Windows (the cross prefix has only that) needs ZMQ_STATIC
# in every file that includes zmq.h, and the Winsock libraries after it; its
# own libzmq.pc says neither. A host's own calls into libzmq (zmq.hpp is
# inline) need them with the DLL too. pkg-config keeps only the last of two
# equal flags, so the archive is named by its file (-l:libzmq.a), which
# libzmq.pc's -lzmq, printed after ours, cannot take the place of.
if(WIN32 AND TARGET libzmq-static AND NOT TARGET libzmq)
    get_target_property(_qel_zmq_archive libzmq-static LOCATION)
    get_filename_component(_qel_zmq_archive "${_qel_zmq_archive}" NAME)
    string(APPEND QELHALVEX_PC_CFLAGS " -DZMQ_STATIC")
    string(APPEND QELHALVEX_PC_LIBS " -l:${_qel_zmq_archive} -lws2_32 -liphlpapi")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/qelhalvex.pc.in" "${PROJECT_BINARY_DIR}/qelhalvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/qelhalvex.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
