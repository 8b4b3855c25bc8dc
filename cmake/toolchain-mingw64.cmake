# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# Executables run under Wine through scripts/wine-run.sh, so ctest works.
#
# Cache variables read here (all optional):
#   CMAKE_FIND_ROOT_PATH   the dependency prefix(es) made by scripts/windows-deps.sh
#   QELHALVEX_WINEPREFIX   Wine's prefix for the tests (default: <build>/wine)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_qel_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_qel_triple}-windres)

# The MinGW sysroot plus the dependency prefix(es); programs come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_qel_triple})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Folders that hold the DLLs a test may load: the prefixes' bin folders and
# the compiler's runtime (libstdc++, libgcc_s, libwinpthread).
set(_qel_dll_dirs "")
foreach(_qel_root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND _qel_dll_dirs "${_qel_root}/bin")
endforeach()
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _qel_libstdcxx
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
if(IS_ABSOLUTE "${_qel_libstdcxx}")
    get_filename_component(_qel_gcc_dir "${_qel_libstdcxx}" DIRECTORY)
    list(APPEND _qel_dll_dirs "${_qel_gcc_dir}")
endif()
list(APPEND _qel_dll_dirs /usr/${_qel_triple}/lib)

if(NOT QELHALVEX_WINEPREFIX)
    set(QELHALVEX_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(_qel_emulator "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" --wineprefix "${QELHALVEX_WINEPREFIX}")
foreach(_qel_dir IN LISTS _qel_dll_dirs)
    list(APPEND _qel_emulator --path "${_qel_dir}")
endforeach()
list(APPEND _qel_emulator --)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_qel_emulator}")
