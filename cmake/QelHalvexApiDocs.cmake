# The API reference (Doxyfile at the source root): HTML installed under
# share/doc/qelhalvex/api, the class and namespace pages as man(3) pages.
# Any Doxygen warning fails the build.
find_program(QELHALVEX_DOXYGEN doxygen)
if(NOT QELHALVEX_DOXYGEN)
    message(FATAL_ERROR "doxygen is needed for the API reference: run scripts/install-deps.sh --docs, "
        "or configure with -DQELHALVEX_BUILD_API_DOCS=OFF")
endif()

set(_qel_api_out "${PROJECT_BINARY_DIR}/api-docs")
file(WRITE "${PROJECT_BINARY_DIR}/Doxyfile.build"
    "@INCLUDE = ${PROJECT_SOURCE_DIR}/Doxyfile\n"
    "OUTPUT_DIRECTORY = \"${_qel_api_out}\"\n"
    "PROJECT_NUMBER = ${PROJECT_VERSION}\n")
file(GLOB_RECURSE _qel_api_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/*.h")
add_custom_command(OUTPUT "${_qel_api_out}/html/index.html"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_qel_api_out}"
    COMMAND "${QELHALVEX_DOXYGEN}" "${PROJECT_BINARY_DIR}/Doxyfile.build"
    COMMAND "${CMAKE_COMMAND}" "-DMAN_DIR=${_qel_api_out}/man/man3" -P
        "${CMAKE_CURRENT_LIST_DIR}/QelHalvexManFix.cmake"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    DEPENDS ${_qel_api_headers} "${PROJECT_SOURCE_DIR}/Doxyfile" "${PROJECT_SOURCE_DIR}/docs/api/mainpage.md"
        "${CMAKE_CURRENT_LIST_DIR}/QelHalvexManFix.cmake"
    COMMENT "Generating the API reference"
    VERBATIM)
add_custom_target(qelhalvex-api-docs ALL DEPENDS "${_qel_api_out}/html/index.html")

if(QELHALVEX_INSTALL)
    install(DIRECTORY "${_qel_api_out}/html/" DESTINATION ${QELHALVEX_INSTALL_DOCDIR}/api)
    # The file pages (version.h.3, result.h.3, ...) would take generic names
    # in man3; the namespace and class pages carry everything.
    install(DIRECTORY "${_qel_api_out}/man/man3/" DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        FILES_MATCHING PATTERN "Torvel_Qel_Halvex*.3")
endif()
