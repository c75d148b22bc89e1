#!/usr/bin/env bash
# The include paths and the rooms of the code (docs/architecture.md).
#
# Every include of the project's own code names its file by its path from
# the top of the tree (touchpanel/channels/linux/wait.hpp), so that a line
# says which layer it reaches into; the two support libraries are included
# by their own roots (tp/... from common/, tp_test/... from tests/support/).
# The build gives every target the same root, so the rules of who may
# include what are kept here, on those paths:
# - The logic (touchpanel/*.cpp, *.hpp, main.cpp aside), the channel rules
#   (touchpanel/channels/*.cpp, *.hpp) and the outside adapters
#   (touchpanel/outside/) talk to the platform only through the devices
#   seam: they include no POSIX header and nothing of a realisation
#   (touchpanel/channels/linux/, touchpanel/channels/memory/). main.cpp
#   alone puts the Linux realisation in.
# - The two realisations do not include each other.
# - The programs (touchpanel/, pop/, pointd/, drvsetup/, setup/) include
#   nothing of the tests, the tools, the bench or the fuzzers, and not the
#   pseudo-terminal pair that the tools and the tests make (tp/).
set -euo pipefail
cd "$(dirname "$0")/.."
failed=0
complain() {
    echo "check-layout: $1 (above)" >&2
    failed=1
}

mapfile -t sources < <(git ls-files --cached --others --exclude-standard \
    '*.cpp' '*.hpp' '*.c' '*.h' | while read -r f; do [ -e "$f" ] && echo "$f"; done | sort)

# Each quoted include names a file that is there, from its root.
bad_paths=$(for file in "${sources[@]}"; do
    sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file" |
        while read -r included; do
            case "$included" in
                tp/*) root=common/ ;;
                tp_test/*) root=tests/support/ ;;
                *) root= ;;
            esac
            [ -f "$root$included" ] || echo "$file: #include \"$included\""
        done
done)
if [ -n "$bad_paths" ]; then
    echo "$bad_paths"
    complain "an include does not name its file by its path from the top of the tree (or tp/, tp_test/)"
fi

rooms=()
for file in touchpanel/*.cpp touchpanel/*.hpp touchpanel/channels/*.cpp touchpanel/channels/*.hpp \
            touchpanel/outside/*.cpp touchpanel/outside/*.hpp; do
    [ "$file" = touchpanel/main.cpp ] || rooms+=("$file")
done
posix='<(unistd|fcntl|termios|poll|signal|spawn|pthread|dirent|sys/[a-z_]+)\.h>'
if grep -n -E "#include *$posix" "${rooms[@]}"; then
    complain "the logic, the channel rules or the outside adapters include a POSIX header"
fi
if grep -n -E '#include *"touchpanel/channels/(linux|memory)/' "${rooms[@]}"; then
    complain "the logic, the channel rules or the outside adapters include a realisation's header"
fi
if grep -n -E '#include *"touchpanel/channels/memory/' touchpanel/channels/linux/*; then
    complain "the Linux realisation includes the in-memory one"
fi
if grep -n -E '#include *"touchpanel/channels/linux/' touchpanel/channels/memory/*; then
    complain "the in-memory realisation includes the Linux one"
fi

mapfile -t programs < <(printf '%s\n' "${sources[@]}" | grep -E '^(touchpanel|pop|pointd|drvsetup|setup)/')
if grep -n -E '#include *"(tests|tools|bench|fuzz)/' "${programs[@]}"; then
    complain "a program includes a header of the tests, the tools, the bench or the fuzzers"
fi
# The pseudo-terminal pair is what the tools and the tests put around the
# programs; no program makes one.
if grep -n -E '#include *"tp/pseudo_terminal\.hpp"' "${programs[@]}"; then
    complain "a program includes the pseudo-terminal pair of the tools and the tests"
fi
[ "$failed" -eq 0 ] || exit 1
echo "check-layout: every include names its file from its root; the logic, the channel rules and the outside adapters include no POSIX header and nothing of a realisation; the realisations keep apart; no program includes the tests', the tools' or the pseudo-terminal pair's code"
