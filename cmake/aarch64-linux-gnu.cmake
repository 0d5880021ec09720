# Cross build for 64-bit Arm Linux on a Debian 12 machine of another architecture, with Debian's own
# cross compiler (package g++-aarch64-linux-gnu) and the arm64 builds of the libraries installed
# beside the machine's own (multiarch: `dpkg --add-architecture arm64`; `scripts/setup --arm64`
# installs both). The libraries' headers are shared between the architectures in /usr/include; the
# arm64 libraries, their CMake package files and pkg-config files live in /usr/lib/aarch64-linux-gnu,
# the only library folder of the multiarch layout that the searches below look in, so that a library
# without its arm64 build fails at configure time instead of at link time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
