#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, and only those that are missing.
set -euo pipefail

packages=(g++ make cmake pkg-config libicu-dev libgtest-dev libgmock-dev libbenchmark-dev python3
  # The desktop application: Qt 6 Widgets, D-Bus and Test, SVG icons, and the X11 pieces of the hot key.
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libxcb1-dev libxcb-keysyms1-dev libxkbcommon-dev
  # GIO, for the trash.
  libglib2.0-dev
  # libpng, for previews of pictures too large to decode whole.
  libpng-dev
  # Its tests and snapshots: a headless X server and its tools, Chinese glyphs, an icon theme, a tray host
  # and a compositor; a private session bus for the stand-ins of the file manager and the previewer.
  xvfb xauth xdotool x11-utils xclip fonts-noto-cjk breeze-icon-theme trayer xcompmgr x11-xserver-utils
  dbus-daemon
  # A window manager that decides who gets the keyboard, for the panel's focus under one.
  openbox
  # setcap, to check that a copy of the program given a capability drops it; bubblewrap, to run it in
  # a sandbox as Flatpak does.
  libcap2-bin bubblewrap
  # The accessibility bus and the Python bindings a screen reader uses, for the test that reads the
  # application as one.
  at-spi2-core python3-pyatspi
  # mkfs.ext4 and losetup, for the drives the tests mount from image files.
  e2fsprogs mount
  "$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
