#!/usr/bin/env bash
# The terminal's logic (touchpanel/*.cpp, *.hpp, not its subfolders) talks to the
# platform only through the channel layer: it must include no POSIX header.
set -euo pipefail
cd "$(dirname "$0")/.."
posix='<(unistd|fcntl|termios|poll|signal|spawn|pthread|dirent|sys/[a-z_]+)\.h>'
if grep -n -E "#include *$posix" touchpanel/*.cpp touchpanel/*.hpp 2>/dev/null; then
    echo "check-layout: the terminal's logic includes a POSIX header (above)" >&2
    exit 1
fi
echo "check-layout: the terminal's logic includes no POSIX header"
