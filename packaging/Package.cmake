# The manual pages, the copyright and the changelog as Debian wants them, and the
# package: `cpack` in the build folder gives zelk_<version>_amd64.deb.
set(ZELK_DOC ${CMAKE_INSTALL_DATADIR}/doc/zelk)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${ZELK_DOC})
# Compressed, and reproducibly so.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
set(pages)
foreach(page ZELK gimbal-sim zelk-access-code)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz)
  add_custom_command(OUTPUT ${out} COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
  list(APPEND pages ${out})
endforeach()
add_custom_target(package_files ALL DEPENDS ${changelog} ${pages})
install(FILES ${changelog} DESTINATION ${ZELK_DOC})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(ZELK_PACKAGE_MAINTAINER "ZELK maintainers <zelk-maintainers@norvane.com>" CACHE STRING "Maintainer field of the package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel of a camera gimbal on a serial port")
set(CPACK_PACKAGE_DESCRIPTION "Drives a camera gimbal (a pan/tilt pod with two image channels) from one
window: hold-to-move pan and tilt, zoom and focus, photo, recording, the
camera's menu, drift correction and a maintenance area, in Chinese or
English. Includes a traffic window, a simulated gimbal for training and
the tool that sets the maintenance access code.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The video helper's elements (RTSP, RTP, parsers, libav's decoders) and the simulator's
# encoders are plugins: no library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, libsdl2-2.0-0 (>= 2.26), gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, glib-networking")
# Qt's own words (file dialogs, menus) in Chinese; without them they stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
