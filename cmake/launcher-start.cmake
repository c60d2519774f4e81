# The static launcher's start-up code gathered at the front of its text (launcher-start.ld says
# why), where the linker takes that script. gold and mold take no INSERT in a linker script: with
# them the launcher links in the linker's own order. The link map shows what the script ordered,
# and the test launcher_start_order reads it.
include(CheckLinkerFlag)

set(QUORVALIN_LAUNCHER_START_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/launcher-start.ld)
check_linker_flag(CXX "-Wl,-T,${QUORVALIN_LAUNCHER_START_SCRIPT}" QUORVALIN_LINKER_TAKES_START_ORDER)

# Links TARGET with the start-up order, and sets QUORVALIN_LAUNCHER_START_MAP (cache) to its link
# map, or to nothing when the linker cannot take the order.
function(quorvalin_order_launcher_start target)
  if(NOT QUORVALIN_LINKER_TAKES_START_ORDER)
    message(STATUS "The linker takes no INSERT in a linker script (gold, mold?): the launcher "
                   "links without its start-up order")
    set(QUORVALIN_LAUNCHER_START_MAP "" CACHE INTERNAL "")
    return()
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_link_options(${target} PRIVATE -Wl,-T,${QUORVALIN_LAUNCHER_START_SCRIPT} -Wl,-Map,${map})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${QUORVALIN_LAUNCHER_START_SCRIPT})
  set(QUORVALIN_LAUNCHER_START_MAP ${map} CACHE INTERNAL "The launcher's link map")
endfunction()
