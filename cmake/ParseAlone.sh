#!/bin/sh
# Runs a compile command that only parses its source (-fsyntax-only writes no
# object file) with the given compiler in place of the command's own, and,
# when it succeeds, leaves an empty object file as the build's mark that the
# source was parsed: the next build parses it again only when it or a header
# it reads has changed.
#   ParseAlone.sh <object> <compiler> [ccache] <compiler> <arguments...>
object=$1
parser=$2
shift 2
if [ "$(basename "$1")" = ccache ]; then
  launcher=$1
  shift
  shift
  "$launcher" "$parser" "$@" || exit
else
  shift
  "$parser" "$@" || exit
fi
: >"$object"
