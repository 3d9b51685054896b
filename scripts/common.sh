# Shell helpers that the scripts source (". scripts/common.sh" after setting ROOT).

# configure_build DIR [cmake-argument ...]: configures DIR for the sources in ROOT with Ninja. A
# folder that another generator or another source tree configured is explained, not rebuilt over.
configure_build() {
    _dir="$1"
    shift
    if [ -f "$_dir/CMakeCache.txt" ]; then
        _gen="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$_dir/CMakeCache.txt")"
        _home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$_dir/CMakeCache.txt")"
        if [ "$_gen" != "Ninja" ]; then
            echo "$_dir was configured with the CMake generator \"$_gen\"; these scripts build with Ninja." >&2
            echo "Remove that folder (rm -rf '$_dir') and run the script again." >&2
            return 1
        fi
        if [ -n "$_home" ] && [ "$(cd "$_home" 2>/dev/null && pwd -P)" != "$(cd "$ROOT" && pwd -P)" ]; then
            echo "$_dir was configured for the sources in $_home, not $ROOT." >&2
            echo "Remove that folder (rm -rf '$_dir') and run the script again." >&2
            return 1
        fi
    fi
    cmake -S "$ROOT" -B "$_dir" -G Ninja "$@"
}

# elapsed SECONDS: "1m05s".
elapsed() {
    printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}
