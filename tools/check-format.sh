#!/usr/bin/env bash
# `make check-format` (and `make test`): every tracked C++ file is as
# clang-format (with .clang-format) writes it. Lists the files that differ,
# with the command that fixes them, and fails when there is any. Tables laid
# out by hand stand between `// clang-format off` and `// clang-format on`.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
    echo "check-format: clang-format is missing; install it with:" >&2
    echo "  sudo apt-get install clang-format" >&2
    exit 1
fi
differ=()
while IFS= read -r -d '' file; do
    if ! "$format" --style=file "$file" | cmp -s - "$file"; then
        differ+=("$file")
    fi
done < <(git ls-files -z '*.cpp' '*.hpp')
if [ ${#differ[@]} -ne 0 ]; then
    printf '%s\n' "${differ[@]}"
    echo "check-format: ${#differ[@]} file(s) differ from clang-format's output (above); fix them with:" >&2
    echo "  make format    (or: clang-format -i ${differ[*]})" >&2
    exit 1
fi
echo "check-format: every C++ file is as clang-format writes it"
