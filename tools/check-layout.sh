#!/usr/bin/env bash
# The rooms of the terminal and what they may include (docs/architecture.md).
# The logic (touchpanel/*.cpp, *.hpp, main.cpp aside), the channel rules
# (touchpanel/channels/*.cpp, *.hpp) and the outside adapters
# (touchpanel/outside/) talk to the platform only through the devices seam:
# they include no POSIX header and no header of a realisation
# (touchpanel/channels/linux/, touchpanel/channels/memory/). main.cpp alone
# puts the Linux realisation in; the build gives the others neither
# realisation's include folder, and this check keeps a path from reaching one.
# The programs (touchpanel/, pop/, pointd/, drvsetup/, setup/) do not include the
# pseudo-terminal pair that the tools and the tests make (common/tp).
set -euo pipefail
cd "$(dirname "$0")/.."
rooms=()
for file in touchpanel/*.cpp touchpanel/*.hpp touchpanel/channels/*.cpp touchpanel/channels/*.hpp \
            touchpanel/outside/*.cpp touchpanel/outside/*.hpp; do
    [ "$file" = touchpanel/main.cpp ] || rooms+=("$file")
done
posix='<(unistd|fcntl|termios|poll|signal|spawn|pthread|dirent|sys/[a-z_]+)\.h>'
realisation_headers=$(cd touchpanel/channels && ls linux/*.hpp memory/*.hpp | sed 's|.*/||; s|\.|\\.|g' | paste -sd '|')
realisation="\"([^\"]*/)?(linux/|memory/)?($realisation_headers)\""
failed=0
if grep -n -E "#include *$posix" "${rooms[@]}"; then
    echo "check-layout: the logic, the channel rules or the outside adapters include a POSIX header (above)" >&2
    failed=1
fi
if grep -n -E "#include *$realisation" "${rooms[@]}"; then
    echo "check-layout: the logic, the channel rules or the outside adapters include a realisation's header (above)" >&2
    failed=1
fi
# The pseudo-terminal pair is what the tools and the tests put around the
# programs; no program makes one.
mapfile -t programs < <(find touchpanel pop pointd drvsetup setup -name '*.cpp' -o -name '*.hpp' | sort)
if grep -n -E '#include *"tp/pseudo_terminal\.hpp"' "${programs[@]}"; then
    echo "check-layout: a program includes the pseudo-terminal pair of the tools and the tests (above)" >&2
    failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "check-layout: the logic, the channel rules and the outside adapters include no POSIX header and no realisation's header; no program includes the pseudo-terminal pair"
