#!/bin/sh
# Lays out a working folder for editor-server: the page template "index.html" from site/,
# "editor.md" with the editor's browser files from the npm package, and an empty "uploads".
# The package must be installed already (npm ci in the repository).
# A folder laid out before is reused: the page and the editor files are refreshed when
# their sources are newer, and "uploads" keeps what it holds.
# Usage: scripts/layout-site.sh DEST
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
DEST="$1"
PKG="$ROOT/node_modules/editor.md"

if [ ! -f "$PKG/editormd.min.js" ]; then
    echo "$PKG is missing: run npm ci in $ROOT first" >&2
    exit 1
fi

mkdir -p "$DEST"
cp -u "$ROOT/site/index.html" "$DEST/index.html"

# The browser files only: style sheets, fonts, images, languages, the bundled libraries, the
# dialog plugins, the editor scripts, and the jQuery copy that the package ships. Nothing else
# of the package (its examples, sources, docs, tests, build files) goes into the served folder.
if [ ! -f "$DEST/editor.md/editormd.min.js" ] || [ "$PKG/package.json" -nt "$DEST/editor.md/editormd.min.js" ]; then
    rm -rf "$DEST/editor.md.new"
    mkdir "$DEST/editor.md.new"
    for d in css fonts images languages lib plugins; do
        cp -R "$PKG/$d" "$DEST/editor.md.new/$d"
    done
    for f in editormd.js editormd.min.js editormd.amd.js editormd.amd.min.js LICENSE; do
        cp "$PKG/$f" "$DEST/editor.md.new/$f"
    done
    cp "$PKG/examples/js/jquery.min.js" "$DEST/editor.md.new/jquery.min.js"
    # Copies get the time of copying, so the test above sees this folder as up to date.
    touch "$DEST/editor.md.new/editormd.min.js"
    rm -rf "$DEST/editor.md"
    mv "$DEST/editor.md.new" "$DEST/editor.md"
fi

mkdir -p "$DEST/uploads"
