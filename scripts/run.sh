#!/bin/sh
# Installs what is missing, builds editor-server, lays out the working folder work-site/ (the
# page, the editor's browser files, an empty uploads/) and starts the server there on port 8080.
# A second run reuses the build, the npm packages and the folder, uploads included.
# The server runs in the foreground until stopped (Ctrl+C); SERVER_MODE is passed on as it is.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

scripts/install-site-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target editor-server
scripts/layout-site.sh work-site

echo
echo "Serving $ROOT/work-site"
echo "Open http://localhost:8080/ in a browser; Ctrl+C stops the server."
echo
cd work-site
exec ../build/editor-server
