# Install time: VPH.CFG, the data directory and the first GP.DAT of a new
# installation.  An installation that already has a VPH.CFG is being
# upgraded: then nothing here is touched.  VPH.CFG is written last, so an
# install that fails half-way is completed by the next one.
include("${VPH_SOURCE_DIR}/cmake/install_paths.cmake")

vph_find_caseless(vph_config "${vph_root}${vph_install}" "VPH.CFG")
if(vph_config)
  message(STATUS "Kept: ${vph_config} (an upgrade: configuration and data stay as they are)")
  return()
endif()

if(NOT IS_DIRECTORY "${vph_root}${vph_data}")
  message(STATUS "Making: ${vph_root}${vph_data}")
  file(MAKE_DIRECTORY "${vph_root}${vph_data}")
endif()
vph_find_caseless(vph_jackpot "${vph_root}${vph_data}" "GP.DAT")
if(vph_jackpot)
  message(STATUS "Kept: ${vph_jackpot}")
else()
  if(NOT VPH_FIRST_JACKPOT MATCHES "^[0-9]+$")
    message(FATAL_ERROR "VPH_FIRST_JACKPOT \"${VPH_FIRST_JACKPOT}\" is not a whole number")
  endif()
  message(STATUS "Installing: ${vph_root}${vph_data}GP.DAT")
  file(WRITE "${vph_root}${vph_data}GP.DAT" " ${VPH_FIRST_JACKPOT}\r\n")
endif()

if(NOT IS_DIRECTORY "${vph_root}${vph_host}")
  if(vph_host_is_stand_in)
    message(STATUS "Making: ${vph_root}${vph_host} (stand-in for the host game's directory)")
    file(MAKE_DIRECTORY "${vph_root}${vph_host}")
  else()
    message(WARNING "The host game's directory ${vph_host} does not exist yet")
  endif()
endif()

# host dir, data dir, reserved, ticket price, shares of 3/4/5/6 matches,
# reset value, limit (-1: none), roll-over mode (* doubles, + adds line 9)
set(vph_lines "${vph_host}" "${vph_data}" "reserved" "100" "01" "05" "15" "5"
    "${VPH_FIRST_JACKPOT}" "5000000" "*")
set(vph_text "")
foreach(line IN LISTS vph_lines)
  string(APPEND vph_text "${line}\r\n")
endforeach()
message(STATUS "Installing: ${vph_root}${vph_install}VPH.CFG")
file(WRITE "${vph_root}${vph_install}VPH.CFG.new" "${vph_text}")
file(RENAME "${vph_root}${vph_install}VPH.CFG.new" "${vph_root}${vph_install}VPH.CFG")
