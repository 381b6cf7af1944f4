#!/bin/sh
# Each manual page given renders without a warning of groff (-ww: every warning) and has its
# NAME, SYNOPSIS and OPTIONS.
status=0
for page in "$@"; do
  warnings=$(groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
  for section in NAME SYNOPSIS OPTIONS; do
    grep -q "^\.SH $section" "$page" || { echo "$page: no $section section"; status=1; }
  done
done
exit $status
