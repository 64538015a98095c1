# Installation layout and Debian packages.
#
#   cmake --install build/release [--prefix DIR]     binaries, data, desktop entry, icon,
#                                                    systemd units
#   (cd build/release && cpack)                      throng_*.deb and throng-servers_*.deb
#
# Components: "game" (throng, throng-tool, the data folder, desktop entry and icon) and
# "servers" (throng-relay, throng-scores and their systemd units). An installed program
# finds its data in <prefix>/share/throng relative to its own binary folder, so the
# packages work wherever they are unpacked.

install(TARGETS throng throng-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${THRONG_INSTALL_ASSETS_DIR}
        COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/desktop/throng.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/desktop/throng.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT game)

install(TARGETS throng-relay throng-scores throng-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT servers)
# The units in deploy/systemd name /usr/bin; an installation elsewhere gets units that
# name its own binary folder (rewritten at install time, when the prefix is known).
foreach(unit throng-relay@.service throng-scores.service throng-scores@.service
    throng-gateway.service)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/deploy/systemd/${unit}\" _unit)
    string(REPLACE \"/usr/bin/\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\" _unit \"\${_unit}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/deploy/systemd/${unit}\" \"\${_unit}\")
    " COMPONENT servers)
  install(FILES ${CMAKE_BINARY_DIR}/deploy/systemd/${unit}
          DESTINATION lib/systemd/system COMPONENT servers)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/deploy/haproxy/throng-scores.cfg
              ${PROJECT_SOURCE_DIR}/deploy/haproxy/throng-tls.cfg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/throng-servers/examples COMPONENT servers)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME throng)
set(CPACK_PACKAGE_VENDOR "Throng developers")
set(CPACK_PACKAGE_CONTACT "Throng developers <throng@localhost>")
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Real-time crowd-battle game")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game servers)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Library dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME throng)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
set(CPACK_COMPONENT_GAME_DESCRIPTION
    "Throng, a real-time crowd-battle game\n\
Steer one squad across an endless field; beaten enemy squads join yours. Two players\n\
fight one battle together through a relay server. Includes throng-tool.")

set(CPACK_DEBIAN_SERVERS_PACKAGE_NAME throng-servers)
set(CPACK_DEBIAN_SERVERS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVERS_PACKAGE_SUGGESTS "redis-server, haproxy")
set(CPACK_DEBIAN_SERVERS_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_COMPONENT_SERVERS_DESCRIPTION
    "Throng co-op relay and leaderboard servers\n\
throng-relay pairs two players and relays their lockstep steps (UDP); throng-gateway\n\
lets browser players reach it over WebSocket; throng-scores keeps the leaderboard\n\
(HTTP, SQLite or Redis). systemd units included.")

include(CPack)
