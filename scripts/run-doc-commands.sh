#!/usr/bin/env bash
# Runs the shell blocks of README.md and docs/*.md that a reader is meant to
# run as written: a ```sh block right after a line `<!-- run -->`. The
# marked blocks of one file run in order in one bash (set -e, so the first
# failing command fails the run), from the source root, in a sandbox: HOME,
# TMPDIR, QELHALVEX_STORE_ROOT and QELHALVEX_DATA_DIR are fresh temporary
# folders, so `cmake --install --prefix "$HOME/.local"` and a published
# store value stay inside it. Afterwards the source tree must be as it was
# (only build/ may change).
#
# A block after `<!-- ci-steps: ... -->` is run by .ci/run itself: each of
# its commands must be a line of .ci/run. Other blocks are listed, not run.
# Usage: scripts/run-doc-commands.sh [--list]
set -euo pipefail
cd "$(dirname "$0")/.."

list_only=0
[ "${1:-}" = "--list" ] && list_only=1

# Short paths: the tests that the README runs bind ipc sockets below TMPDIR,
# and a socket path has at most 107 bytes.
sandbox=$(mktemp -d /tmp/qdoc.XXXXXX)
# Open as /tmp is: tests run pieces as another user, in TMPDIR.
chmod 755 "$sandbox"
trap 'rm -rf "$sandbox"' EXIT

# One script per file with marked blocks (sandbox/scripts/<n>.sh, its name in
# <n>.name), and the ci-steps commands in sandbox/ci-steps.txt.
python3 - "$sandbox" README.md docs/*.md <<'PY'
import os, re, sys
out = sys.argv[1]
os.makedirs(f"{out}/scripts")
steps = open(f"{out}/ci-steps.txt", "w")
n = 0
for path in sys.argv[2:]:
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, i, marker = [], 0, None
    while i < len(lines):
        line = lines[i]
        if re.match(r"^<!--\s*run\s*-->\s*$", line):
            marker = "run"
        elif re.match(r"^<!--\s*ci-steps\b.*-->\s*$", line):
            marker = "ci-steps"
        elif re.match(r"^```", line):
            lang, start, body = line[3:].strip(), i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if lang in ("sh", "bash", "shell", "console"):
                kind = marker or "not run"
                print(f"{kind:9} {path}:{start}")
                if marker == "run":
                    blocks.append((start, body))
                elif marker == "ci-steps":
                    for command in body:
                        command = command.split(" #", 1)[0].strip()
                        if command:
                            steps.write(f"{path}:{start}\t{command}\n")
            marker = None
        elif line.strip():
            marker = None
        i += 1
    if blocks:
        n += 1
        with open(f"{out}/scripts/{n}.sh", "w") as f:
            f.write("set -euo pipefail\nset -x\n")
            for start, body in blocks:
                f.write(f"# {path}:{start}\n" + "\n".join(body) + "\n")
        open(f"{out}/scripts/{n}.name", "w").write(path)
PY

status=0
while IFS=$'\t' read -r where command; do
    if grep -qxF "$command" .ci/run; then
        echo "ok: $where: '$command' is a step of .ci/run"
    else
        echo "FAIL: $where: '$command' is marked as a CI step but .ci/run does not run it" >&2
        status=1
    fi
done <"$sandbox/ci-steps.txt"
[ "$list_only" -eq 1 ] && exit "$status"

before=$(git status --porcelain --untracked-files=all)
for script in "$sandbox"/scripts/*.sh; do
    [ -e "$script" ] || continue
    name=$(cat "${script%.sh}.name")
    home="$sandbox/$(basename "${script%.sh}")"
    mkdir -p "$home/t" "$home/store" "$home/data"
    chmod 1777 "$home/t"
    echo "== $name"
    if env HOME="$home" TMPDIR="$home/t" QELHALVEX_STORE_ROOT="$home/store/registry" \
        QELHALVEX_DATA_DIR="$home/data" bash "$script" >"$home.log" 2>&1; then
        sed 's/^/  /' "$home.log" | tail -n 5
        echo "ok: $name"
    else
        cat "$home.log"
        echo "FAIL: a command of $name failed (its blocks are in $script)" >&2
        status=1
    fi
done
after=$(git status --porcelain --untracked-files=all)
if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") || true
    echo "FAIL: the commands changed the source tree" >&2
    status=1
fi
exit "$status"
