# Toolchain for 64-bit Arm (Debian's arm64) with Debian's cross compiler (g++-aarch64-linux-gnu)
# and the arm64 development packages of the multiarch layout (scripts/install-deps aarch64).
# The programs it makes run under qemu-user: the build's own tools that check the language
# documents and pack the asset archive, and the tests (CMake puts the emulator before each).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# find_library, find_path and find_package look in the arm64 folders of the multiarch layout
# (/usr/lib/aarch64-linux-gnu, its cmake/ packages), not in the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
