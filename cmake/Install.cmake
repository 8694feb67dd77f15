# What `cmake --install` puts where, and the .deb that scripts/package makes
# from it with CPack.
#
#   bin/lanzhoubox, bin/lanzhoubox-site      the box finds its site beside it
#   lib/lanzhoubox/liblzdraw.so              private library, found through RPATH
#   lib/lanzhoubox/liblztorrent.so           torrent reader, loaded through RPATH on first use
#   share/applications/lanzhoubox.desktop    menu entry, magnet and .torrent handler
#   share/icons/hicolor/scalable/apps/       icon
#   share/lanzhoubox/media/                  demo media, when the site ships them
#   share/doc/lanzhoubox/                    README, the licence of the hls.js the site embeds
include(GNUInstallDirs)

set(LZ_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/lanzhoubox)
# Only the box is installed on `cmake --install`/cpack: tests and benchmarks
# are built by their own scripts, not as a step of installing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS lanzhoubox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relative, so that the installed tree can move (a staging folder, a .deb).
set_target_properties(lanzhoubox PROPERTIES INSTALL_RPATH "$ORIGIN/../${LZ_PRIVATE_LIBDIR}")
install(TARGETS lztorrent LIBRARY DESTINATION ${LZ_PRIVATE_LIBDIR})
if(TARGET lzdraw)
  install(TARGETS lzdraw LIBRARY DESTINATION ${LZ_PRIVATE_LIBDIR})
endif()
if(TARGET lanzhoubox-site)
  install(TARGETS lanzhoubox-site RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The site's media worker: beside the site, which starts it from there.
  install(TARGETS lanzhoubox-media RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/lanzhoubox.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/src/ui/icons/lanzhoubox.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The site carries hls.js (Apache-2.0) inside it: its licence goes with it.
install(FILES ${CMAKE_SOURCE_DIR}/site/www/vendor/hls.js-LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Checked when installing, so that media added after configuring still go in.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/site/media/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lanzhoubox/media OPTIONAL)

# The Debian package: runtime dependencies only. Libraries the programs link
# are found by dpkg-shlibdeps; what is loaded at run time is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanzhoubox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "澜舟影视盒")
set(CPACK_PACKAGE_CONTACT "lanzhoubox maintainers <lanzhoubox@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "澜舟影视盒 video box: copy a link or open a torrent and it plays")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# The browser engine's helper process, the SVG icon plugin, the Chinese
# font of the pages and windows, and libcurl (the box loads it on first
# use). dpkg-shlibdeps appends its own list to this one without merging the
# two (it names libcurl4 for the site and the engine's helper package for
# the box): cmake/DebUniqueDepends.cmake then keeps each package once.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6svg6, fonts-noto-cjk, libcurl4")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebUniqueDepends.cmake)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils, qt6-image-formats-plugins")
include(CPack)
