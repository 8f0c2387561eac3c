# Installation in the standard places (binary, desktop entry, icon, systemd user unit,
# README) and a Debian package of the same files built with `cpack -G DEB`.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/quindle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/webclient/logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME quindle.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quindle)
# Access to /dev/uinput for the logged-in user, for the opt-in uinput input backend. udev reads
# rules from /usr/lib/udev/rules.d (the package) and /etc/udev/rules.d, not from other prefixes.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quindle-uinput.rules
        DESTINATION lib/udev/rules.d)

# The unit names the executable by its absolute path, which is only known at install time:
# `cmake --install --prefix …` and the package (installed under /usr) differ from the
# prefix the build was configured with.
set(QUINDLE_SERVICE_OUT ${CMAKE_BINARY_DIR}/packaging/quindle.service)
install(CODE "
  set(QUINDLE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(QUINDLE_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/quindle\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/quindle.service\"
                 \"${QUINDLE_SERVICE_OUT}\" @ONLY)
")
install(FILES ${QUINDLE_SERVICE_OUT} DESTINATION lib/systemd/user)

set(CPACK_PACKAGE_NAME quindle)
set(CPACK_PACKAGE_VENDOR "Quindle")
set(CPACK_PACKAGE_CONTACT "Quindle developers <quindle@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Installed with DESTDIR and prefix /usr, so the unit written at install time names
# /usr/bin/quindle.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executable links, as Debian 12 names their packages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), \
libqt6core6 (>= 6.4), qt6-qpa-plugins, libboost-json1.81.0, libcurl4 (>= 7.88), libqrencode4, \
libavahi-client3, libavahi-common3, libx11-6, libxtst6, libicu72, libpng16-16, libssl3, \
libwayland-client0, libxkbcommon0, libsystemd0, xkb-data")
# Volume control, opening addresses and folders, the local-network announcement.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio-utils, xdg-utils, avahi-daemon")
include(CPack)
