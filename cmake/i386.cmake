# Toolchain for 32-bit x86 with the host's GCC (-m32) and Debian's i386-linux-gnu multiarch libraries.
# Needs g++-multilib and the :i386 development packages (scripts/install-deps-i386).
# The x86_64 host runs i386 programs itself, so this is no cross build: CMAKE_SYSTEM_NAME stays
# unset, and tools made by the build (qvok packs the asset archive) and the tests run directly.

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()

# find_library, find_path and find_package look in the i386 folders of the multiarch layout
# (/usr/lib/i386-linux-gnu, its cmake/ packages), not in the host's x86_64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# A GoogleTest that scripts/install-deps-i386 built from source when Debian has no i386 package.
list(APPEND CMAKE_PREFIX_PATH /opt/googletest-i386)

# pkg-config reports the i386 libraries only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
