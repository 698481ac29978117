#!/usr/bin/env bash
# Draws the README's pictures of the search panel, docs/panel-light.png and docs/panel-dark.png, with the
# program as it is now: its snapshot mode over a small home folder made up here, at twice the panel's
# size. Run it whenever the panel changes, so the pictures show what the program shows.
#
#   bash scripts/render-docs.sh [BUILD] [OUT]     (defaults: build, the repository's docs/)
#
# Needs no display; the icons come from the Breeze theme and Chinese needs the Noto CJK fonts
# (install-deps.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(realpath "${2:-docs}")
cmake --build "$build" -j2 --target nuvra nuvra-cli >/dev/null
mkdir -p "$out"
work=$(mktemp -d /tmp/nuvra-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$work"/{cache,config,data,runtime}
chmod 700 "$work/runtime"
# The panel shortens paths under the home folder to "~", so the made-up home stands in for the user's.
export HOME=$home XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY

# file PATH BYTES WHEN: a file of that size, last modified then (anything `date -d` reads).
file() {
  mkdir -p "$(dirname "$home/$1")"
  truncate -s "$2" "$home/$1"
  touch -d "$3" "$home/$1"
}
# Today's and yesterday's rows read as such whenever the pictures are drawn (today's is three minutes ago,
# or midnight just after it); the rest are fixed dates.
midnight=$(date -d 'today 00:00' +%s)
now=$(date +%s)
today=$(date -d "@$((now - 180 > midnight ? now - 180 : midnight))" '+%Y-%m-%d %H:%M')
yesterday="$(date -d yesterday +%Y-%m-%d) 18:40"
file "Documents/Projects/nuvra/README.md" 10 "$today"
file "Downloads/readme.txt" 5120 "2025-12-13 09:12"
mkdir -p "$home/Documents/Projects/readme-assets"
touch -d "$today" "$home/Documents/Projects/readme-assets"
file "Pictures/Screenshots/readme-header.png" 250880 "$today"
file "Downloads/readme-templates.tar.gz" 901120 "2025-03-04 16:20"
file ".local/share/applications/readme-reader.desktop" 240 "$today"
file "Documents/旅行/京都旅行计划 readme.pdf" 18432 "$yesterday"
file "Documents/Projects/nuvra/contributing-readme.md" 3072 "2025-11-20 11:05"
file "Documents/Reports/Quarterly report — readme and notes for the whole planning team, final version.pdf" \
  1572864 "$today"
file "Documents/Projects/nuvra/main.cpp" 4096 "$today"
file "Music/Playlists/road trip.m3u" 900 "2025-08-02 20:15"

"$build/cli/nuvra-cli" index --root "$home" --db "$work/docs.nuvra" >/dev/null
for appearance in light dark; do
  "$build/app/nuvra" --snapshot "$out/panel-$appearance.png" --db "$work/docs.nuvra" --query readme --select 1 \
    --language en --appearance "$appearance"
done
