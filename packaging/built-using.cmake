# Run by cpack after it has made the packages: writes the Built-Using field, which CPack has
# no setting for, into the control file of the package quorvalin (whose static programs hold
# the libraries it names), by unpacking the package and building it again with dpkg-deb.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package_file} NAME)
  if(NOT name MATCHES "^quorvalin_.*\\.deb$" OR NOT CPACK_QUORVALIN_BUILT_USING)
    continue()
  endif()
  set(tree ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/built-using)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Built-Using: ${CPACK_QUORVALIN_BUILT_USING}\n"
         control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package_file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
