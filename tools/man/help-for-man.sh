#!/bin/sh
# Runs a tool for help2man, which takes the usage from the one line after
# "Usage:": a usage that goes on over indented lines is joined into it.
# Usage: help-for-man.sh TOOL --help|--version
tool=$1
shift
"$tool" "$@" | awk '
    NR == 1 && /^Usage:/ { usage = $0; next }
    usage != "" && /^ +[^ ]/ { sub(/^ +/, " "); usage = usage $0; next }
    usage != "" { print usage; usage = "" }
    { print }
    END { if (usage != "") print usage }'
