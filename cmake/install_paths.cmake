# Install time: the installation's directories as VPH.CFG names them (no
# DESTDIR), and the lookup of names without regard to letter case that the
# programs use, so that an existing "vph.cfg" or "gp.dat" counts.

# A directory as VPH.CFG writes it: absolute, ending in "/".
function(vph_config_dir out dir)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${vph_install}${dir}")
  endif()
  if(NOT dir MATCHES "/$")
    string(APPEND dir "/")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# The entry of `dir` whose name matches `name` without regard to case, or the
# empty text.  (Install time only: this lists a directory of the target
# system, not the project's sources.)
function(vph_find_caseless out dir name)
  set(${out} "" PARENT_SCOPE)
  if(NOT IS_DIRECTORY "${dir}")
    return()
  endif()
  string(TOUPPER "${name}" wanted)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  foreach(entry IN LISTS entries)
    string(TOUPPER "${entry}" upper)
    if(upper STREQUAL wanted)
      string(REGEX REPLACE "/+$" "" dir "${dir}")
      set(${out} "${dir}/${entry}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# A relative --prefix is taken from the directory cmake --install runs in.
get_filename_component(vph_install "${CMAKE_INSTALL_PREFIX}" ABSOLUTE BASE_DIR "$ENV{PWD}")
if(NOT vph_install MATCHES "/$")
  string(APPEND vph_install "/")
endif()
vph_config_dir(vph_data "${VPH_DATA_DIR}")
if(VPH_HOST_DIR STREQUAL "")
  set(vph_host "${vph_install}host/")
  set(vph_host_is_stand_in TRUE)
else()
  vph_config_dir(vph_host "${VPH_HOST_DIR}")
  set(vph_host_is_stand_in FALSE)
endif()
set(vph_root "$ENV{DESTDIR}")

# The record of what the installs put into the installation and beside it
# (programs, manual pages, units), one path a line, which
# `scripts/make-install.sh --uninstall` removes again; the sysop's
# configuration and data are never on it.
function(vph_record_installed)
  set(record "${vph_root}${vph_install}.vph-installed")
  set(paths "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" paths)
  endif()
  list(APPEND paths ${ARGN})
  list(REMOVE_DUPLICATES paths)
  list(SORT paths)
  list(JOIN paths "\n" text)
  file(WRITE "${record}.new" "${text}\n")
  file(RENAME "${record}.new" "${record}")
endfunction()
