# The base library for other programs to build against: the static library, its headers and the
# CMake package that find_package(quorvalin CONFIG) reads, as the install component "dev" and
# the Debian package quorvalin-dev.
include(CMakePackageConfigHelpers)

# The library and its CMake package go where Debian puts a library's development files, the
# multiarch folder (lib/x86_64-linux-gnu), where find_package looks from any prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(library_destination lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(library_destination ${CMAKE_INSTALL_LIBDIR})
endif()
set(package_destination ${library_destination}/cmake/quorvalin)

install(TARGETS quorvalin_base EXPORT quorvalin-targets
        ARCHIVE DESTINATION ${library_destination} COMPONENT dev)
# Without the .comment sections (the compilers' version strings), as Debian's libraries are.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${library_destination}/$<TARGET_FILE_NAME:quorvalin_base>\"
  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT dev)
# Every header of the library but checked_file.h, which holds struct stat and serves the
# library's own programs: include/quorvalin/base/logging.h is #include "base/logging.h".
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/base
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvalin COMPONENT dev
        FILES_MATCHING PATTERN "*.h" PATTERN checked_file.h EXCLUDE)
install(EXPORT quorvalin-targets NAMESPACE quorvalin:: DESTINATION ${package_destination}
        COMPONENT dev)
configure_package_config_file(quorvalin-config.cmake.in quorvalin-config.cmake
                              INSTALL_DESTINATION ${package_destination})
write_basic_package_version_file(quorvalin-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvalin-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvalin-config-version.cmake
        DESTINATION ${package_destination} COMPONENT dev)

# The package's own documents: the project's licence alone (the library holds no other code),
# and the project's changelog, whatever changelog a vendor gives quorvalin.
set(dev_doc_destination ${CMAKE_INSTALL_DATADIR}/doc/quorvalin-dev)
configure_file(copyright-dev.in copyright-dev @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright-dev DESTINATION ${dev_doc_destination}
        RENAME copyright COMPONENT dev)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/dev)
add_custom_command(
  OUTPUT dev/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/changelog dev/changelog
  COMMAND gzip -9nf dev/changelog
  DEPENDS changelog
  COMMENT "Compressing quorvalin-dev's changelog"
  VERBATIM)
add_custom_target(quorvalin_dev_changelog ALL DEPENDS dev/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dev/changelog.gz DESTINATION ${dev_doc_destination}
        COMPONENT dev)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME quorvalin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers include jansson.h and a program that links the library links jansson and bzip2.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libjansson-dev, libbz2-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "base library of the quorvalin benchmark suite (development files)
The static library of the quorvalin launcher, for the suite's benchmark
programs to build against: paths and the path service, command lines and
child processes, the diagnostic log (LOG), string utilities, a lock, the
asset archive and the string table.

It holds the library, its headers (base/logging.h and the others, included
from /usr/include/quorvalin) and its CMake package: find_package(quorvalin
CONFIG) gives the target quorvalin::base.")
