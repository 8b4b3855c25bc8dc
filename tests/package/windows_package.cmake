# The installed Windows package (cross builds): a host built from the
# installed prefix, not this build tree, run under the emulator.
if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT QELHALVEX_INSTALL)
    return()
endif()
list(GET CMAKE_FIND_ROOT_PATH 0 _qel_deps_prefix)
add_test(NAME package_windows_installed
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/check-windows-package.sh" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
        "${_qel_deps_prefix}" ${CMAKE_CROSSCOMPILING_EMULATOR})
# The toolchain file sets the compiler, so the cache does not hold it.
set_tests_properties(package_windows_installed PROPERTIES
    LABELS package
    TIMEOUT 600
    ENVIRONMENT "QELHALVEX_PACKAGE_CXX=${CMAKE_CXX_COMPILER}")
