# Doxygen 1.9 writes a line of a man page that starts with a quoted text
# ("stopped": ...) as 'stopped': ..., which roff reads as a control line
# and drops. A zero-width \& in front makes it text again.
# Usage: cmake -DMAN_DIR=<folder of .3 pages> -P QelHalvexManFix.cmake
file(GLOB _pages "${MAN_DIR}/*.3")
foreach(_page IN LISTS _pages)
    file(READ "${_page}" _text)
    string(REGEX REPLACE "(^|\n)'" "\\1\\\\&'" _text "${_text}")
    file(WRITE "${_page}" "${_text}")
endforeach()
