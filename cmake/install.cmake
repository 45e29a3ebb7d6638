# The installation: `cmake --install BUILD --prefix DIR` makes DIR an
# installation (the programs side by side with VPH.CFG) or upgrades the one
# that is there.  Programs and manual pages are always replaced; VPH.CFG, the
# data directory and the first GP.DAT are written only into a new
# installation, so an upgrade never touches the sysop's configuration, the
# jackpot, the players, the tickets, error.log or the host game's files.
# The nightly drawing's systemd units are installed on request.
include(GNUInstallDirs)

set(VPH_HOST_DIR "" CACHE STRING
    "Host game directory for a new VPH.CFG (empty: PREFIX/host/, a stand-in made when missing)")
set(VPH_DATA_DIR "data" CACHE STRING
    "Data directory for a new VPH.CFG, absolute or relative to the installation")
set(VPH_FIRST_JACKPOT "1000" CACHE STRING "Starting jackpot of the first GP.DAT, in gold pieces")
set(VPH_USER "bbs" CACHE STRING "The BBS's user, who runs the nightly drawing")
set(VPH_DRAW_TIME "*-*-* 00:05:00" CACHE STRING
    "When the nightly drawing runs (a systemd calendar event)")
set(VPH_SYSTEMD_DIR "/etc/systemd/system" CACHE PATH "Where the systemd units are installed")
set(VPH_MAN_DIR "${CMAKE_INSTALL_MANDIR}" CACHE STRING
    "Where the manual pages go: absolute, or relative to the installation")
option(VPH_INSTALL_SYSTEMD "Install the nightly drawing's systemd units with the programs" OFF)

# The programs are copied into a hidden staging directory of the installation
# first and then renamed over the old ones (install_programs.cmake): a node
# that starts the door during an upgrade runs the old program or the new one,
# never a missing or half-written file.
set(vph_programs VPH VPHDRAW VPHNPC VPHCHECK VPHATTACH hostgame)
install(TARGETS ${vph_programs} RUNTIME DESTINATION .vph-new COMPONENT programs)
install(FILES man/VPH.1 man/VPHDRAW.1 man/VPHNPC.1 man/VPHCHECK.1 man/VPHATTACH.1 man/hostgame.1
        DESTINATION ${VPH_MAN_DIR}/man1 COMPONENT programs)

# The install options reach the install-time scripts through these lines.
set(vph_install_settings "
set(VPH_HOST_DIR [==[${VPH_HOST_DIR}]==])
set(VPH_DATA_DIR [==[${VPH_DATA_DIR}]==])
set(VPH_FIRST_JACKPOT [==[${VPH_FIRST_JACKPOT}]==])
set(VPH_USER [==[${VPH_USER}]==])
set(VPH_DRAW_TIME [==[${VPH_DRAW_TIME}]==])
set(VPH_SYSTEMD_DIR [==[${VPH_SYSTEMD_DIR}]==])
set(VPH_MAN_DIR [==[${VPH_MAN_DIR}]==])
set(VPH_SOURCE_DIR [==[${CMAKE_CURRENT_SOURCE_DIR}]==])
set(VPH_PROGRAMS [==[${vph_programs}]==])
")
install(CODE "${vph_install_settings}" COMPONENT programs)
install(SCRIPT cmake/install_programs.cmake COMPONENT programs)
install(CODE "${vph_install_settings}" COMPONENT data)
install(SCRIPT cmake/install_first_files.cmake COMPONENT data)

set(vph_systemd_all EXCLUDE_FROM_ALL)
if(VPH_INSTALL_SYSTEMD)
  set(vph_systemd_all "")
endif()
install(CODE "${vph_install_settings}" COMPONENT systemd ${vph_systemd_all})
install(SCRIPT cmake/install_systemd.cmake COMPONENT systemd ${vph_systemd_all})
