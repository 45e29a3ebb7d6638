# Install time: the programs, just copied into the staging directory
# ".vph-new" of the installation, each moved over its old file by one
# rename(2), which a program starting at that moment sees whole or not at all
# (a running program keeps its old file).  The staging directory goes after.
include("${VPH_SOURCE_DIR}/cmake/install_paths.cmake")

set(vph_staging "${vph_root}${vph_install}.vph-new/")
foreach(program IN LISTS VPH_PROGRAMS)
  if(EXISTS "${vph_root}${vph_install}${program}")
    message(STATUS "Replacing: ${vph_root}${vph_install}${program}")
  else()
    message(STATUS "Installing: ${vph_root}${vph_install}${program}")
  endif()
  file(RENAME "${vph_staging}${program}" "${vph_root}${vph_install}${program}")
endforeach()
file(REMOVE_RECURSE "${vph_staging}")

vph_config_dir(vph_man "${VPH_MAN_DIR}")
set(vph_made "")
foreach(program IN LISTS VPH_PROGRAMS)
  list(APPEND vph_made "${vph_install}${program}" "${vph_man}man1/${program}.1")
endforeach()
vph_record_installed(${vph_made})
