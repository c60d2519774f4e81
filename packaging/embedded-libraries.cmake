# The Built-Using field of the package quorvalin: the Debian source packages, with their
# versions, of the static libraries that its statically linked programs hold: the C library,
# GCC's runtime libraries, bzip2 and jansson. dpkg tells which package holds each archive the
# compiler links; built-using.cmake writes the field once cpack has made the package.
set(CPACK_QUORVALIN_BUILT_USING "")
find_program(QUORVALIN_DPKG_QUERY dpkg-query)
if(NOT QUORVALIN_STATIC_LAUNCHER OR NOT QUORVALIN_DPKG_QUERY)
  return()
endif()

# Appends to `sources` "SOURCE (= VERSION)" of the package that holds each of the archives
# (the remaining arguments) that `compiler` links with `flags`; an archive that the compiler or
# dpkg does not know adds nothing.
function(quorvalin_add_sources_of compiler flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(archive IN LISTS ARGN)
    execute_process(COMMAND ${compiler} ${flags} -print-file-name=${archive}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      continue()
    endif()
    file(REAL_PATH "${path}" path)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
    execute_process(COMMAND ${QUORVALIN_DPKG_QUERY} --search ${path}
                    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      continue()
    endif()
    string(REGEX REPLACE ": .*" "" owner "${owner}")
    execute_process(COMMAND ${QUORVALIN_DPKG_QUERY} --show
                            "--showformat=\${source:Package} (= \${source:Version})" ${owner}
                    OUTPUT_VARIABLE source)
    list(APPEND sources "${source}")
  endforeach()
  set(sources ${sources} PARENT_SCOPE)
endfunction()

set(sources "")
quorvalin_add_sources_of(${CMAKE_CXX_COMPILER} "${CMAKE_CXX_FLAGS}"
                         libc.a libstdc++.a libgcc.a libgcc_eh.a libbz2.a libjansson.a)
if(NOT QUORVALIN_PROGRAMS)
  foreach(arch IN LISTS QUORVALIN_DEMONSTRATION_ARCHITECTURES)
    quorvalin_add_sources_of(${CMAKE_C_COMPILER}
                             "${CMAKE_C_FLAGS} ${QUORVALIN_DEMONSTRATION_FLAG_${arch}}"
                             libc.a libgcc.a libgcc_eh.a)
  endforeach()
endif()
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " CPACK_QUORVALIN_BUILT_USING)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/built-using.cmake)
