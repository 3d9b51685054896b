#!/bin/sh
# Installs what the editor's browser files need, when missing: Node.js and npm (Debian's
# packages, scripts/install-deps.sh site); then the npm packages that package-lock.json pins
# (npm ci), unless node_modules already holds exactly those.
# With --browser it also installs the tests' packages (install-deps.sh test), among them what the
# browser test drives: Debian's chromium (unless CHROMIUM names a browser) and a font with Chinese
# characters for its screenshots.
# Usage: scripts/install-site-deps.sh [--browser]
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

groups="site"
for arg in "$@"; do
    case "$arg" in
    --browser) groups="site test" ;;
    *) echo "usage: $0 [--browser]" >&2; exit 2 ;;
    esac
done
# shellcheck disable=SC2086
"$ROOT/scripts/install-deps.sh" $groups

# npm ci empties node_modules first; skip it when the lock file is the one installed last time.
stamp="$ROOT/node_modules/.installed-package-lock.json"
cmp -s "$ROOT/package-lock.json" "$stamp" 2>/dev/null && exit 0

# The packages that the lock file pins at the top of node_modules, as NAME@VERSION.
pins="$(node -e '
    const lock = require(process.argv[1]);
    const top = Object.entries(lock.packages || {})
        .filter(([p]) => /^node_modules\/(@[^/]+\/)?[^/]+$/.test(p))
        .map(([p, v]) => p.slice("node_modules/".length) + "@" + v.version);
    console.log(top.join(", "));' "$ROOT/package-lock.json" 2>/dev/null || echo "see package-lock.json")"
registry="$(cd "$ROOT" && npm config get registry 2>/dev/null || echo "npm's registry")"
echo "npm ci: installing $pins from $registry into $ROOT/node_modules (this can take a minute)"
if ! (cd "$ROOT" && npm ci --no-audit --no-fund); then
    {
        echo "npm ci failed. Behind a proxy, or where a firewall intercepts TLS (SELF_SIGNED_CERT_IN_CHAIN),"
        echo "npm needs its proxy and certificate settings; they are now:"
        for key in registry proxy https-proxy cafile strict-ssl; do
            echo "  npm config get $key: $(cd "$ROOT" && npm config get "$key" 2>/dev/null || echo '?')"
        done
        echo "Set them with npm config set KEY VALUE (for instance https-proxy http://HOST:PORT, or cafile"
        echo "with the intercepting CA's certificate), then run this again."
    } >&2
    exit 1
fi
cp "$ROOT/package-lock.json" "$stamp"
echo "npm ci: done"
