#!/bin/sh
# install-site-deps.sh around npm ci: it says what it installs and from where, points at npm's
# proxy and certificate settings when npm ci fails, and skips npm ci once the lock file is the
# one installed. A fake npm plays the registry's part; node reads the lock file.
. "$(dirname "$0")/testlib.sh"
command -v node >/dev/null 2>&1 || skip "no node"
make_repo
cp "$SOURCE_DIR/package.json" "$SOURCE_DIR/package-lock.json" "$REPO/"
calls="$TMP/calls"
fake_tool "$TMP/fakes" npm '
case "$1 $2" in
"config get")
    case "$3" in
    registry) echo https://registry.example.test/ ;;
    https-proxy) echo http://proxy.example.test:3128 ;;
    cafile) echo null ;;
    *) echo "value-of-$3" ;;
    esac ;;
ci*)
    echo "npm ci" >>"'"$calls"'"
    if [ -n "${NPM_FAILS:-}" ]; then echo "npm ERR! code SELF_SIGNED_CERT_IN_CHAIN" >&2; exit 1; fi
    mkdir -p node_modules ;;
esac'

run() { # NPM_FAILS value; sets OUT and STATUS
    : >"$calls"
    STATUS=0
    OUT="$(PATH="$TMP/fakes:$PATH" NPM_FAILS="$1" "$REPO/scripts/install-site-deps.sh" 2>&1)" || STATUS=$?
}

run yes
expect_status "failing npm ci" 1 "$STATUS"
for text in "npm ci: installing editor.md@1.5.0" "from https://registry.example.test/" \
    "SELF_SIGNED_CERT_IN_CHAIN" "npm config get https-proxy: http://proxy.example.test:3128" \
    "npm config get proxy: value-of-proxy" "npm config get cafile: null" \
    "npm config get strict-ssl: value-of-strict-ssl" "npm config set"; do
    expect_contains "failing npm ci" "$OUT" "$text"
done
[ ! -f "$REPO/node_modules/.installed-package-lock.json" ] || fail "failing npm ci: marked as installed"

run ""
expect_status "npm ci" 0 "$STATUS"
expect_contains "npm ci" "$OUT" "npm ci: installing editor.md@1.5.0, playwright-core@"
expect_lacks "npm ci" "$OUT" "npm config get"
expect_status "npm ci ran" "npm ci" "$(cat "$calls")"

run ""
expect_status "installed already" 0 "$STATUS"
expect_status "installed already: npm ci not run" "" "$(cat "$calls")"
expect_status "installed already: quiet" "" "$OUT"
finish
