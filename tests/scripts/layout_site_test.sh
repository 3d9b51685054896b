#!/bin/sh
# layout-site.sh and the page template: a page that the script copied follows site/index.html,
# a page edited in the working folder is left alone with a one-line note, and uploads stay.
. "$(dirname "$0")/testlib.sh"
make_repo
mkdir -p "$REPO/site"
pkg="$REPO/node_modules/editor.md"
for d in css fonts images languages lib plugins examples/js; do mkdir -p "$pkg/$d"; done
for f in editormd.js editormd.min.js editormd.amd.js editormd.amd.min.js LICENSE package.json examples/js/jquery.min.js; do
    echo "$f" >"$pkg/$f"
done
site="$TMP/site"

# layout TEMPLATE: writes the repository's page, lays out the folder; sets OUT.
layout() {
    printf '%s\n' "$1" >"$REPO/site/index.html"
    OUT="$("$REPO/scripts/layout-site.sh" "$site" 2>&1)" || fail "layout-site.sh failed: $OUT"
}
page() { cat "$site/index.html"; }

# step | template | edit of the folder's page before the step ("-": none) | page expected | note expected
while IFS='|' read -r step template edit want note; do
    [ -n "$step" ] || continue
    case "$edit" in
    -) ;;
    rm-sum) rm -f "$site/.index.html.sha256" ;;
    *) printf '%s\n' "$edit" >"$site/index.html" ;;
    esac
    layout "$template"
    expect_status "$step: page" "$want" "$(page)"
    if [ "$note" = yes ]; then
        expect_contains "$step: note" "$OUT" "index.html was edited and differs from site/index.html: left as it is"
        expect_status "$step: one line" 1 "$(printf '%s\n' "$OUT" | wc -l)"
    else
        expect_status "$step: no output" "" "$OUT"
    fi
done <<'TABLE'
fresh folder|v1|-|v1|no
unchanged template|v1|-|v1|no
newer template, page as copied|v2|-|v2|no
page edited|v2|mine|mine|yes
page edited, newer template|v3|-|mine|yes
page back to the template|v3|v3|v3|no
newer template after that|v4|-|v4|no
older folder without checksum, page as the template|v4|rm-sum|v4|no
newer template after that|v5|-|v5|no
older folder without checksum, page differs|v6|rm-sum|v5|yes
TABLE

echo "an image" >"$site/uploads/kept.png"
layout v6
expect_status "uploads kept" "an image" "$(cat "$site/uploads/kept.png")"
[ -f "$site/editor.md/jquery.min.js" ] || fail "editor files laid out"
finish
