# Toolchain for the i386 build (ostrel's word size): the shared core, ostrel and the host that runs it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(KX_I386 ON CACHE BOOL "" FORCE)
# Libraries (OpenSSL for the host, the peers and the emulated chip) come from Debian's i386 multiarch
# packages (libssl-dev:i386, scripts/bootstrap.sh), never from the 64-bit ones beside them.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Machines whose kernel cannot run 32-bit programs run the tests under user-mode emulation.
find_program(KX_QEMU_I386 qemu-i386)
if(KX_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_QEMU_I386})
endif()
