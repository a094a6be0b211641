# Toolchain for the i386 build of the shared core (ostrel's word size).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(KX_I386 ON CACHE BOOL "" FORCE)
# Machines whose kernel cannot run 32-bit programs run the tests under user-mode emulation.
find_program(KX_QEMU_I386 qemu-i386)
if(KX_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_QEMU_I386})
endif()
