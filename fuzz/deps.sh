#!/usr/bin/env bash
# Checks that clang can build libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer. As root it installs what is missing with
# apt-get; otherwise it prints the exact install line and fails.
set -euo pipefail

packages=(clang libclang-rt-14-dev)

can_build() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local dir
    dir="$(mktemp -d)"
    trap 'rm -rf "$dir"' RETURN
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$dir/t.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
}

can_build && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${packages[@]}"
    can_build && exit 0
    echo "clang still cannot build a libFuzzer target" >&2
    exit 1
fi
echo "the fuzz build needs clang with the libFuzzer runtime; install it with:" >&2
echo "  sudo apt-get install ${packages[*]}" >&2
exit 1
