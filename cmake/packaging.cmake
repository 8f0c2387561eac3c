# Installation in the standard places (binary, desktop entry, icon, systemd user unit,
# manual page, README, copyright and changelog) and a Debian package of the same files built
# with `cpack -G DEB`.
include(GNUInstallDirs)

# Who the package names as its maintainer. Debian's own tools take the packager from
# DEBFULLNAME and DEBEMAIL; without them the identity git commits under in this checkout is
# the best guess. Without either, a no-reply placeholder keeps the package buildable (and
# configuring says so, as for any address that receives no mail).
set(_maintainer_default "Quindle developers <quindle@users.noreply.github.com>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_git_name AND _git_email)
      set(_maintainer_default "${_git_name} <${_git_email}>")
    endif()
  endif()
endif()
set(QUINDLE_MAINTAINER "${_maintainer_default}" CACHE STRING
    "Maintainer of the Debian package, as \"Full Name <address>\"")
if(NOT QUINDLE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(WARNING "QUINDLE_MAINTAINER is \"${QUINDLE_MAINTAINER}\": the Debian package needs "
                  "\"Full Name <address>\" (-DQUINDLE_MAINTAINER=..., or DEBFULLNAME and DEBEMAIL)")
elseif(QUINDLE_MAINTAINER MATCHES "[@.](example|invalid|test|localhost|localdomain)(\\.[a-z]+)?>$"
       OR QUINDLE_MAINTAINER MATCHES "noreply")
  message(NOTICE "Note: QUINDLE_MAINTAINER is \"${QUINDLE_MAINTAINER}\", an address that receives "
                  "no mail; set -DQUINDLE_MAINTAINER=\"Full Name <address>\" for a package you "
                  "hand out")
else()
  message(STATUS "Debian package maintainer: ${QUINDLE_MAINTAINER}")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/quindle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/webclient/logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME quindle.png)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quindle.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quindle-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.quindle.quindle.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quindle)

# Debian's changelog of a native package, compressed without a time stamp so the package is
# reproducible.
set(QUINDLE_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${QUINDLE_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${QUINDLE_CHANGELOG}.gz
                   COMMAND gzip -9nkf ${QUINDLE_CHANGELOG}
                   DEPENDS ${QUINDLE_CHANGELOG}
                   COMMENT "Compressing the Debian changelog")
add_custom_target(quindle_changelog ALL DEPENDS ${QUINDLE_CHANGELOG}.gz)
install(FILES ${QUINDLE_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quindle)

# quindle(1), written from the program's own --help and --version, so it cannot drift from
# them.
find_program(HELP2MAN help2man)
if(NOT TARGET quindle)
  # A build of some folders only (QUINDLE_ONLY) has no program to describe.
elseif(HELP2MAN)
  set(QUINDLE_MANPAGE ${CMAKE_BINARY_DIR}/packaging/quindle.1)
  add_custom_command(OUTPUT ${QUINDLE_MANPAGE}.gz
                     COMMAND ${HELP2MAN} --no-info --section=1 --source=Quindle
                             "--name=remote button deck for this computer, pressed from a phone"
                             --include=${PROJECT_SOURCE_DIR}/packaging/quindle.h2m
                             --output=${QUINDLE_MANPAGE} $<TARGET_FILE:quindle>
                     COMMAND gzip -9nf ${QUINDLE_MANPAGE}
                     DEPENDS quindle ${PROJECT_SOURCE_DIR}/packaging/quindle.h2m
                     COMMENT "Writing the quindle(1) manual page")
  add_custom_target(quindle_manpage ALL DEPENDS ${QUINDLE_MANPAGE}.gz)
  install(FILES ${QUINDLE_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no quindle(1) manual page (scripts/install-deps installs it)")
endif()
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
set(CPACK_PACKAGE_CONTACT "${QUINDLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUINDLE_MAINTAINER}")
# Debian's synopsis: under 80 characters, no leading article, not the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote button deck for this computer, pressed from a phone or browser")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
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
libavahi-client3, libavahi-common3, libx11-6, libxtst6, libicu72, libssl3, \
libwayland-client0, libxkbcommon0, libsystemd0, xkb-data, libqt6svg6, \
libsecret-1-0, libglib2.0-0")
# Volume control, opening addresses and folders, the local-network announcement.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio-utils, xdg-utils, avahi-daemon")
include(CPack)
