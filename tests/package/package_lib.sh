# Shared by the package checks; sourced, not run. The caller passes
# <build dir> <source dir> and gets:
#   build, source    absolute paths
#   cxx, generator   the build's compiler and CMake generator
#   flags            the sanitizer flags a program around the library needs
#   work             a temporary folder, removed on exit (after `on_exit`)
#   cache_value KEY, fail MESSAGE, require_shared_build,
#   install_package  (into $work/prefix), configure_consumer DIR BUILD
if [ $# -ne 2 ]; then
    echo "usage: $0 <build dir> <source dir>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Exits 77 (skipped) unless the build made the shared library.
require_shared_build() {
    case "$(cache_value BUILD_SHARED_LIBS | tr '[:lower:]' '[:upper:]')" in
        ON | 1 | YES | TRUE | Y) ;;
        *)
            echo "static build: this check needs the installed shared library"
            exit 77
            ;;
    esac
}

cxx=$(cache_value CMAKE_CXX_COMPILER)
generator=$(cache_value CMAKE_GENERATOR)
# A sanitized library needs a sanitized program around it.
flags=""
sanitizer=$(cache_value QELHALVEX_SANITIZER)
if [ -n "$sanitizer" ]; then
    flags="-fsanitize=$sanitizer"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qelhalvex-package.XXXXXX")
on_exit() { :; }
trap 'on_exit; rm -rf "$work"' EXIT

install_package() {
    cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || {
        cat "$work/install.log"
        fail "cmake --install"
    }
}

# Configures the consumer project in DIR against $work/prefix, in BUILD.
configure_consumer() {
    cmake -S "$1" -B "$2" -G "$generator" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        >"$2.configure.log" 2>&1 || {
        cat "$2.configure.log"
        fail "configuring $1"
    }
}
