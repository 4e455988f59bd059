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

# Programs are linked statically: under qemu-user (7.2) every forked child of
# a dynamically linked armhf program dies with SIGSEGV at once, and the tests
# fork a lot. Static archives come from the armhf -dev packages; Berkeley DB's
# archive is in libdb5.3-dev:armhf, which cannot be installed beside the
# host's libdb5.3-dev, so tools/armhf.sh unpacks it into VEXO_ARMHF_DB_ROOT.
set(VEXO_ARMHF_STATIC ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Being static, they need no library prefix from the emulator either, and
# must not get one: with "-L DIR" qemu-user looks every absolute path the
# program names up under DIR first and takes that file when it exists, so
# "/" opened by a test is DIR, a chroot "left" through it ends in DIR, and
# whatever such a test writes there ("/etc/vexoinfo.conf", "/tmp/lock/...")
# is found again by every later run in place of its own private files.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)

# Libraries only from the armhf directories; headers from the shared
# /usr/include too (the multiarch packages keep their arch-specific headers
# under /usr/include/arm-linux-gnueabihf, which the compiler searches first).
set(CMAKE_FIND_ROOT_PATH /usr/${VEXO_ARMHF_TRIPLET} /)
if(VEXO_ARMHF_DB_ROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VEXO_ARMHF_DB_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config must describe the armhf libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VEXO_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
