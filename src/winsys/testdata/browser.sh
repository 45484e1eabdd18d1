#!/bin/sh
# Stands in for the host's browser under Wine: appends the addresses it is given, one a line,
# to C:\opened-addresses.txt of the prefix, and opens nothing.
printf '%s\n' "$@" >>"${WINEPREFIX:-$HOME/.wine}/drive_c/opened-addresses.txt"
