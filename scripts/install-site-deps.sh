#!/bin/sh
# Installs what the editor's browser files need, when missing: Node.js and npm (Debian's
# packages), together with the build's packages (scripts/install-deps.sh); then the npm packages
# that package-lock.json pins (npm ci), unless node_modules already holds exactly those.
# With --browser it also installs what the browser test drives: Debian's chromium (unless
# CHROMIUM names a browser) and a font with Chinese characters for its screenshots.
# Usage: scripts/install-site-deps.sh [--browser]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

browser=0
for arg in "$@"; do
    case "$arg" in
    --browser) browser=1 ;;
    *) echo "usage: $0 [--browser]" >&2; exit 2 ;;
    esac
done

# Node.js may come from elsewhere than Debian (with its own npm): ask for the commands, not the packages.
extra=""
command -v node >/dev/null 2>&1 || extra="$extra nodejs"
command -v npm >/dev/null 2>&1 || extra="$extra npm"
if [ "$browser" -eq 1 ]; then
    if [ -z "${CHROMIUM:-}" ] && ! command -v chromium >/dev/null 2>&1 &&
        ! command -v chromium-browser >/dev/null 2>&1; then
        extra="$extra chromium"
    fi
    extra="$extra fonts-wqy-microhei"
fi
# shellcheck disable=SC2086
"$ROOT/scripts/install-deps.sh" $extra

# npm ci empties node_modules first; skip it when the lock file is the one installed last time.
stamp="$ROOT/node_modules/.installed-package-lock.json"
if ! cmp -s "$ROOT/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$ROOT" && npm ci --no-audit --no-fund)
    cp "$ROOT/package-lock.json" "$stamp"
fi
