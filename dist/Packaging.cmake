# `cpack -G DEB` in a build folder makes nuvra_VERSION_amd64.deb from what `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME nuvra)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Nuvra developers <nuvra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "instant file-name search: a tray application and a terminal command")
set(CPACK_PACKAGE_DESCRIPTION
    "Nuvra keeps every file and folder name in memory and finds them by name as you type, from a panel\n\
opened with Super+Shift+F (nuvra) or from the terminal (nuvra-cli). It stays current from the kernel's\n\
file-system events.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the programs link are found by dpkg-shlibdeps (package dpkg-dev). Qt's xcb
# platform and its SVG icon loader are plug-ins loaded at run time, which no scan of the programs sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
# Chinese names need a CJK font; file type icons come from the Breeze theme.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, breeze-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcap2-bin")
set(CPACK_GENERATOR DEB)
include(CPack)
