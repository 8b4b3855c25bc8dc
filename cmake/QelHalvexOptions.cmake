# Warning and sanitizer settings, applied per target to our own code only.

function(qelhalvex_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QELHALVEX_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
            $<$<BOOL:${QELHALVEX_WARNINGS_AS_ERRORS}>:-Werror>)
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
