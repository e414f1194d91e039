#!/usr/bin/env bash
# The manual page formats without a single groff warning (all warning
# classes on), and the formatted page has every section a reader looks for.
# usage: check_man_page.sh <page.1>
set -euo pipefail
page=$1
warnings=$(LC_ALL=C.UTF-8 groff -man -t -ww -z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -t -Tutf8 -P-c -P-b -P-u "$page" 2>&1)
status=0
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" DIAGNOSTICS \
               "PROJECT FILE" FILES EXAMPLES "SEE ALSO"; do
  if ! grep -qx "$section" <<<"$text"; then
    echo "$page: no section $section" >&2
    status=1
  fi
done
exit $status
