#!/bin/sh
# Installs what is missing for building and running (not the tests' packages), builds
# editor-server in build-release/, lays out the working folder work-site/ (the page, the editor's
# browser files, an empty uploads/) and starts the server there on port 8080.
# A second run reuses the build, the npm packages and the folder, uploads included.
# The server runs in the foreground until stopped (Ctrl+C, or SIGTERM); SERVER_MODE is passed on
# as it is.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
. scripts/common.sh

port_free() {
    scripts/check-port.sh 8080 && return 0
    echo "The server listens on port 8080: stop what holds it, then run $0 again." >&2
    return 1
}

port_free
scripts/install-deps.sh build site
scripts/install-site-deps.sh
# A folder of its own, configured in full each time: the test builds' options never carry over.
configure_build build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DEDITOR_WERROR=OFF -DEDITOR_SANITIZE= -DEDITOR_FUZZ=OFF
cmake --build build-release --target editor-server
scripts/layout-site.sh work-site
port_free

echo
echo "Serving $ROOT/work-site"
echo "Open http://localhost:8080/ in a browser; Ctrl+C (or SIGTERM) stops the server."
echo
cd work-site
exec ../build-release/editor-server
