# Warning and sanitizer settings, applied per target to our own code only.

function(qelhalvex_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QELHALVEX_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
            $<$<BOOL:${QELHALVEX_WARNINGS_AS_ERRORS}>:-Werror>)
        # GCC 12's -Wrestrict misfires on std::string's inlined copies under
        # C++20 (GCC bugs 105329 and 105651: a copy of any short literal or
        # std::to_string result "may overlap up to 9223372036854775813
        # bytes"); GCC 13 fixed it.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
            AND CMAKE_CXX_STANDARD GREATER 17)
            target_compile_options(${target} PRIVATE -Wno-restrict)
        endif()
    endif()
endfunction()

function(qelhalvex_set_sanitizer target)
    if(QELHALVEX_SANITIZER)
        target_compile_options(${target} PRIVATE -fsanitize=${QELHALVEX_SANITIZER} -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=${QELHALVEX_SANITIZER})
    endif()
endfunction()

# Our own targets: warnings plus the chosen sanitizer.
function(qelhalvex_target_defaults target)
    qelhalvex_set_warnings(${target})
    qelhalvex_set_sanitizer(${target})
endfunction()
