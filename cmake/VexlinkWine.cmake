# Runs Wine for the Vexlink tests, headless and hermetic: its own prefix under the build tree, no
# debug chatter, no display, and no Mono or Gecko installers (the tests load no .NET or HTML code).
#
#   cmake -DVEXLINK_WINE_ACTION=boot -DVEXLINK_WINEPREFIX=dir -P VexlinkWine.cmake
#       makes the prefix once per build tree (a marker file says it is complete); later runs return
#       at once. The tests that need Wine depend on this as a CTest fixture.
#   cmake -DVEXLINK_WINE_ACTION=run -DVEXLINK_WINEPREFIX=dir -DVEXLINK_WINE_PROGRAM=exe -P VexlinkWine.cmake
#       runs a Windows program from its own directory and fails when it exits non-zero.
foreach(var VEXLINK_WINE_ACTION VEXLINK_WINEPREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "VexlinkWine.cmake: ${var} is not set")
  endif()
endforeach()

find_program(wine_program wine)
find_program(wineboot_program wineboot)
find_program(wineserver_program wineserver)
if(NOT wine_program OR NOT wineboot_program OR NOT wineserver_program)
  message(FATAL_ERROR "VexlinkWine.cmake: wine, wineboot or wineserver not found; run scripts/setup.sh")
endif()

set(ENV{WINEPREFIX} "${VEXLINK_WINEPREFIX}")
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
if(NOT DEFINED ENV{HOME})
  get_filename_component(home "${VEXLINK_WINEPREFIX}" DIRECTORY)
  set(ENV{HOME} "${home}")
endif()

set(ready "${VEXLINK_WINEPREFIX}/.vexlink-ready")

if(VEXLINK_WINE_ACTION STREQUAL "boot")
  if(EXISTS "${ready}")
    message(STATUS "Wine prefix ${VEXLINK_WINEPREFIX} is ready")
    return()
  endif()
  # A prefix left half-made by an interrupted boot is started over.
  file(REMOVE_RECURSE "${VEXLINK_WINEPREFIX}")
  execute_process(COMMAND ${wineboot_program} --init RESULT_VARIABLE boot_status TIMEOUT 300)
  # wineboot returns before the server has written the registry; wait for it to finish.
  execute_process(COMMAND ${wineserver_program} --wait TIMEOUT 120)
  if(NOT boot_status EQUAL 0)
    message(FATAL_ERROR "wineboot failed in ${VEXLINK_WINEPREFIX}: ${boot_status}")
  endif()
  file(TOUCH "${ready}")
  message(STATUS "Wine prefix ${VEXLINK_WINEPREFIX} made")
elseif(VEXLINK_WINE_ACTION STREQUAL "run")
  if(NOT EXISTS "${ready}")
    message(FATAL_ERROR "Wine prefix ${VEXLINK_WINEPREFIX} is not ready; run the vexlink.wine.prefix test first")
  endif()
  get_filename_component(program_dir "${VEXLINK_WINE_PROGRAM}" DIRECTORY)
  execute_process(COMMAND ${wine_program} "${VEXLINK_WINE_PROGRAM}"
                  WORKING_DIRECTORY "${program_dir}" RESULT_VARIABLE run_status TIMEOUT 120)
  # End this prefix's server now rather than leave it lingering after the test.
  execute_process(COMMAND ${wineserver_program} --kill)
  if(NOT run_status EQUAL 0)
    message(FATAL_ERROR "${VEXLINK_WINE_PROGRAM} under Wine: ${run_status}")
  endif()
else()
  message(FATAL_ERROR "VexlinkWine.cmake: unknown action ${VEXLINK_WINE_ACTION}")
endif()
