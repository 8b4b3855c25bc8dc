include(CMakePackageConfigHelpers)

set(QELHALVEX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/QelHalvex")

# README, licence, changelog and docs/ under share/doc/qelhalvex, laid out as
# in the source tree so that the README's links hold.
install(FILES
    "${PROJECT_SOURCE_DIR}/README.md"
    "${PROJECT_SOURCE_DIR}/LICENSE"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    DESTINATION ${QELHALVEX_INSTALL_DOCDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/"
    DESTINATION ${QELHALVEX_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.md")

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
    DESTINATION ${QELHALVEX_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so any prefix works.
file(RELATIVE_PATH QELHALVEX_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" QELHALVEX_PC_TO_PREFIX "${QELHALVEX_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
    set(QELHALVEX_PC_CFLAGS "-DQELHALVEX_USING_SHARED")
    set(QELHALVEX_PC_REQUIRES_PRIVATE "jsoncpp")
    set(QELHALVEX_PC_LIBS_PRIVATE "")
else()
    set(QELHALVEX_PC_CFLAGS "")
    set(QELHALVEX_PC_REQUIRES_PRIVATE "jsoncpp")
    set(QELHALVEX_PC_LIBS_PRIVATE "-lpthread")
endif()
if(NOT WIN32)
    string(APPEND QELHALVEX_PC_REQUIRES_PRIVATE " uuid")
else()
    set(QELHALVEX_PC_LIBS_PRIVATE "${QELHALVEX_PC_LIBS_PRIVATE} -lrpcrt4 -ladvapi32 -lshell32")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/qelhalvex.pc.in" "${PROJECT_BINARY_DIR}/qelhalvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/qelhalvex.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
