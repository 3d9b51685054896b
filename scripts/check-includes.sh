#!/bin/sh
# Reads every #include "web/..." in web/ and main.cpp and fails when one runs upward in the layer order
# below, or when files include each other in a circle. A file pair (name.h with name.cpp) counts as one
# node, so that a circle through a .cpp is found as well. Also fails on an include of a missing file.
#
# Usage: scripts/check-includes.sh [SOURCE_FOLDER]   (the folder holding web/ and main.cpp; default: ..)
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

# The layers, lowest first; a file may include its own layer and the layers before it. The layer of a
# file is its folder below web/; the files in web/ itself are the dispatcher core.
#   text      pure helpers over bytes and text (ASCII, UTF-8, quoting, dates, URLs, media types and
#             their parameters, sniffing a body's media type); no I/O, no error values.
#   base      the error value, panic, stack text, file descriptors, temporary files, JSON. It sits above
#             text because the stack text and the JSON encoder use its ASCII and UTF-8 helpers.
#   template  the template engine: base's errors and JSON values, text's helpers, nothing of HTTP.
#   http      the connection layer: base's errors and panic, text's helpers. It is handed what it needs
#             of the layers above (the dispatch function, the content-type sniffer). The template
#             engine and the connection layer do not know each other; their order here is only a choice.
#   core      web/ itself: context, router, server, logger, client address, recovery, page, start-up.
#   files     file answers, static mounts, content types: written through the core's context.
#   form      multipart forms: read for a request through the core's context.
#   upload    the upload store: stores the form's file parts under names checked by the device-name
#             rule of files.
#   main      main.cpp: the program.
layers="text base template http core files form upload main"

# Known exceptions, one "FROM TO" pair of nodes a line, each to be removed by moving code, not by
# adding lines here. None today.
exceptions=''

{ grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"web/' main.cpp $(find web -name '*.h' -o -name '*.cpp' | sort) || true; } |
awk -v layers="$layers" -v exceptions="$exceptions" '
function node(path) { sub(/\.(h|cpp)$/, "", path); return path }
function layer_of(n,   parts, k) {
    if (n == "main") return "main"
    k = split(n, parts, "/")
    if (k == 2) return "core"
    return parts[2]
}
function visit(n,   i, m) {
    state[n] = 1
    stack[++depth] = n
    for (i = 1; i <= out_count[n]; i++) {
        m = out[n, i]
        if (state[m] == 1) {
            path = m
            for (j = depth; j >= 1 && stack[j] != m; j--) path = stack[j] " -> " path
            path = m " -> " path
            print "include circle: " path
            bad = 1
        } else if (state[m] == 0) {
            visit(m)
        }
    }
    depth--
    state[n] = 2
}
BEGIN {
    k = split(layers, names, " ")
    for (i = 1; i <= k; i++) rank[names[i]] = i
    e = split(exceptions, lines, "\n")
    for (i = 1; i <= e; i++) if (lines[i] != "") allowed[lines[i]] = 1
}
{
    file = $0; sub(/:.*/, "", file)
    target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    if ((getline probe < target) < 0) { print file ": includes a missing file " target; bad = 1; next }
    close(target)
    from = (file == "main.cpp") ? "main" : node(file)
    to = node(target)
    if (from == to) next
    if (!(layer_of(from) in rank)) { print file ": no layer for " layer_of(from); bad = 1; next }
    if (!(layer_of(to) in rank)) { print file ": no layer for " layer_of(to); bad = 1; next }
    if ((from " " to) in allowed) { used[from " " to] = 1; next }
    if (rank[layer_of(to)] > rank[layer_of(from)]) {
        print file ": upward include of " target " (" layer_of(from) " below " layer_of(to) ")"
        bad = 1
    }
    if (!((from, to) in seen)) {
        seen[from, to] = 1
        out[from, ++out_count[from]] = to
        nodes[from] = 1; nodes[to] = 1
    }
}
END {
    for (n in nodes) state[n] = 0
    for (n in nodes) if (state[n] == 0) visit(n)
    for (x in allowed) if (!(x in used)) { print "stale exception (no such include any more): " x; bad = 1 }
    exit bad
}'
