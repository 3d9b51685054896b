#!/bin/sh
# Lays out a working folder for editor-server: the page template "index.html" from site/,
# "editor.md" with the editor's browser files from the npm package, and an empty "uploads".
# The package must be installed already (npm ci in the repository).
# A folder laid out before is reused: the editor files are refreshed when the package is newer,
# and "uploads" keeps what it holds. The page is copied from site/index.html while the folder's
# copy is one this script made (its checksum is kept in .index.html.sha256); a page edited in the
# folder is left as it is, with a note. Edit site/index.html to change the page for good.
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
page="$DEST/index.html"
sum_file="$DEST/.index.html.sha256"
checksum() { sha256sum <"$1" | cut -d' ' -f1; }
if [ -f "$page" ] && cmp -s "$ROOT/site/index.html" "$page"; then
    checksum "$page" >"$sum_file"
elif [ ! -f "$page" ] || { [ -f "$sum_file" ] && [ "$(checksum "$page")" = "$(cat "$sum_file")" ]; }; then
    cp "$ROOT/site/index.html" "$page"
    checksum "$page" >"$sum_file"
else
    echo "$page was edited and differs from site/index.html: left as it is (remove it to get the repository's page)"
fi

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
