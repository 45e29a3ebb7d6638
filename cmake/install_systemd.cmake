# Install time: the nightly drawing's service and timer, filled in with the
# installation's directories and the BBS's user.  They are replaced on every
# install that asks for them (they hold no data of the sysop's).
include("${VPH_SOURCE_DIR}/cmake/install_paths.cmake")

set(VPH_INSTALL "${vph_install}")
set(VPH_DATA "${vph_data}")
set(VPH_HOST "${vph_host}")
# The directories as configured in an existing VPH.CFG win over the options
# (the staged one under DESTDIR, else the installation's own).
vph_find_caseless(vph_config "${vph_root}${vph_install}" "VPH.CFG")
if(NOT vph_config)
  vph_find_caseless(vph_config "${vph_install}" "VPH.CFG")
endif()
if(vph_config)
  file(STRINGS "${vph_config}" vph_cfg_lines LIMIT_COUNT 2)
  list(LENGTH vph_cfg_lines vph_count)
  if(vph_count EQUAL 2)
    list(GET vph_cfg_lines 0 VPH_HOST)
    list(GET vph_cfg_lines 1 VPH_DATA)
    string(REPLACE "\\" "/" VPH_HOST "${VPH_HOST}")
    string(REPLACE "\\" "/" VPH_DATA "${VPH_DATA}")
    string(STRIP "${VPH_HOST}" VPH_HOST)
    string(STRIP "${VPH_DATA}" VPH_DATA)
  endif()
endif()

# The manual pages the units name: by name where man finds them on its own,
# else by their installed path (man reads a page named by path; both forms
# pass systemd-analyze verify and serve systemctl help).
vph_config_dir(vph_man "${VPH_MAN_DIR}")
if(vph_man MATCHES "^/usr/(local/)?(share/)?man/$")
  set(VPH_MAN_VPHDRAW "man:VPHDRAW(1)")
  set(VPH_MAN_VPHNPC "man:VPHNPC(1)")
else()
  set(VPH_MAN_VPHDRAW "man:${vph_man}man1/VPHDRAW.1")
  set(VPH_MAN_VPHNPC "man:${vph_man}man1/VPHNPC.1")
endif()

string(REGEX REPLACE "/+$" "" vph_units "${VPH_SYSTEMD_DIR}")
foreach(unit vph-drawing.service vph-drawing.timer)
  message(STATUS "Installing: ${vph_root}${vph_units}/${unit}")
  configure_file("${VPH_SOURCE_DIR}/systemd/${unit}.in" "${vph_root}${vph_units}/${unit}"
                 @ONLY NEWLINE_STYLE UNIX)
endforeach()
vph_record_installed("${vph_units}/vph-drawing.service" "${vph_units}/vph-drawing.timer")
