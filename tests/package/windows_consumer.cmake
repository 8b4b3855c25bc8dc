# The DLL as a host sees it (Windows shared builds only): a consumer that
# compiles against the exported headers alone and runs under the emulator, and
# a check that the DLL exports the library's classes and nothing else.

add_executable(qelhalvex_windows_consumer "${CMAKE_CURRENT_LIST_DIR}/windows_consumer.cpp")
target_link_libraries(qelhalvex_windows_consumer PRIVATE QelHalvex::QelHalvex)
qelhalvex_target_defaults(qelhalvex_windows_consumer)
# The DLL goes beside the program, as an installer would put it.
add_custom_command(TARGET qelhalvex_windows_consumer POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
        $<TARGET_RUNTIME_DLLS:qelhalvex_windows_consumer> $<TARGET_FILE_DIR:qelhalvex_windows_consumer>
    COMMAND_EXPAND_LISTS)

add_test(NAME package_windows_consumer COMMAND qelhalvex_windows_consumer)
# A default record: every text empty, method 1, type 0, and the running
# process's id.
set_tests_properties(package_windows_consumer PROPERTIES
    LABELS package
    TIMEOUT 60
    PASS_REGULAR_EXPRESSION
        "^{\"clientProcessId\":[1-9][0-9]*,\"extensionId\":\"\",\"extensionName\":\"\",\"extensionVersion\":\"\",\"method\":1,\"name\":\"\",\"sdkLanguage\":\"\",\"sdkVersion\":\"\",\"type\":0}")

if(CMAKE_OBJDUMP)
    add_test(NAME package_windows_dll_exports
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:qelhalvex>
            -P "${CMAKE_CURRENT_LIST_DIR}/windows_dll_exports.cmake")
    set_tests_properties(package_windows_dll_exports PROPERTIES LABELS package TIMEOUT 60)
endif()
