# Cross build for the appliance: 32-bit ARM, hard float, with Debian's
# arm-linux-gnueabihf compiler and the armhf library packages installed
# side by side with the host's (multiarch). Programs built here run under
# qemu-arm with the armhf C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VEXO_ARMHF_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${VEXO_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VEXO_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VEXO_ARMHF_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static -L /usr/${VEXO_ARMHF_TRIPLET})

# Libraries only from the armhf directories; headers from the shared
# /usr/include too (the multiarch packages keep their arch-specific headers
# under /usr/include/arm-linux-gnueabihf, which the compiler searches first).
set(CMAKE_FIND_ROOT_PATH /usr/${VEXO_ARMHF_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config must describe the armhf libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VEXO_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
