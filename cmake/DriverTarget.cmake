# Driver code is kernel-style C++: no exceptions, no RTTI, only platform memory.
set(KX_DRIVER_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
set_property(GLOBAL PROPERTY KX_CORE_LIBS "")
set_property(GLOBAL PROPERTY KX_N6_LIBS "")

# kx_driver_library(<name> <sources...>): an object library of the shared core (both drivers).
function(kx_driver_library name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${KX_DRIVER_FLAGS})
  kx_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY KX_CORE_LIBS ${name})
endfunction()

# kx_driver_library_n6(<name> <sources...>): an object library of the NDIS 6 edge (pennoc only).
function(kx_driver_library_n6 name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${KX_DRIVER_FLAGS})
  kx_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY KX_N6_LIBS ${name})
endfunction()

# kx_test(<name> <sources...> LIBS <libs...>): a GoogleTest program registered with CTest.
# Driver tests link kx_core (the shared core) and, for the NDIS 6 edge, kx_n6; every test links the shared
# test support (tests/support), of which it gets only the parts it uses.
function(kx_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kx_test_support gtest gmock gtest_main)
  kx_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
