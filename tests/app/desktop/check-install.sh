#!/usr/bin/env bash
# check-install.sh BUILD PROGRAM APP_ID: installs the desktop files of BUILD into a temporary prefix and
# checks them as the desktop would read them.
set -euo pipefail
build=$1 program=$2 id=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null
share=$prefix/share
entry=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
[ -f "$entry" ] || fail "no launcher entry $entry"
[ -f "$metainfo" ] || fail "no AppStream description $metainfo"

desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused $metainfo"

# The entry starts the installed program and names an icon the theme holds.
grep -qx "Exec=$program" "$entry" || fail "the entry does not start $program: $(grep '^Exec=' "$entry")"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = "$id" ] || fail "the entry's icon is '$icon', not the app id"
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  got=$(identify -format '%wx%h' "$png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
# The description launches this entry.
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches no $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
echo "desktop files of $id: all good"
