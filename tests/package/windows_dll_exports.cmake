# cmake -DOBJDUMP=<objdump> -DDLL=<dll> -P windows_dll_exports.cmake
# Fails unless the DLL's export table holds the library's classes and only
# them. A broken export macro shows here: with no dllexport at all, the linker
# exports every symbol, libzmq's and the internal classes' among them.

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" heading, one per line:
# "\t[   0] name".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start LESS 0)
    message(FATAL_ERROR "${DLL} has no export table")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")

set(count 0)
set(foreign "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    math(EXPR count "${count} + 1")
    if(NOT name MATCHES "6Torvel3Qel6Halvex")
        list(APPEND foreign "${name}")
    endif()
endforeach()

if(foreign)
    list(JOIN foreign "\n  " foreign_text)
    message(FATAL_ERROR "${DLL} exports names outside Torvel::Qel::Halvex:\n  ${foreign_text}")
endif()
foreach(expected
        _ZN6Torvel3Qel6Halvex17ConnectionDetails9Serialize
        _ZN6Torvel3Qel6Halvex19NotificationFactory11GetInstance)
    if(NOT dump MATCHES "${expected}")
        message(FATAL_ERROR "${DLL} does not export ${expected}")
    endif()
endforeach()
message(STATUS "${DLL}: ${count} exports, all in Torvel::Qel::Halvex")
