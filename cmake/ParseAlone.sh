#!/bin/sh
# Runs a compile command that only parses its source (-fsyntax-only writes no
# object file) and, when it succeeds, leaves an empty object file as the
# build's mark that the source was parsed: the next build parses it again
# only when it or a header it reads has changed.
#   ParseAlone.sh <object> <compile command...>
object=$1
shift
"$@" || exit
: >"$object"
