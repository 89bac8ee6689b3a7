#!/bin/sh
# Runs the link command it is given with the program written under a
# temporary name beside its target ("-o FILE" becomes FILE.<pid>.part) and
# renames it over FILE once the linker has finished, so that a run started
# meanwhile finds either the old program or the new one, never a half-written
# file. A failed link leaves the old program as it was.
set -u
out=
prev=
for arg do
    shift
    if [ "$prev" = "-o" ] && [ -z "$out" ]; then
        out=$arg
        set -- "$@" "$arg.$$.part"
    else
        set -- "$@" "$arg"
    fi
    prev=$arg
done
if [ -z "$out" ]; then
    exec "$@"
fi
if "$@"; then
    mv -f "$out.$$.part" "$out"
else
    status=$?
    rm -f "$out.$$.part"
    exit "$status"
fi
