# Driver code is kernel-style C++: no exceptions, no RTTI, only platform memory.
set(KX_DRIVER_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)

# kx_driver_target(<target>): compile options of driver code.
function(kx_driver_target name)
  target_compile_options(${name} PRIVATE ${KX_DRIVER_FLAGS})
  kx_warnings(${name})
endfunction()

# kx_core_sources(<sources...>): sources of the shared core (both drivers), built into the one library
# kx_core. The core names no service of one build: it reaches the OS through the services layer's table
# and the bus through the adapter's bus table.
function(kx_core_sources)
  target_sources(kx_core PRIVATE ${ARGN})
endfunction()

# kx_n6_sources(<sources...>): sources of pennoc's NDIS 6 edge, built into the one library kx_n6 (not in the
# 32-bit build, whose edge is ostrel's).
function(kx_n6_sources)
  if(TARGET kx_n6)
    target_sources(kx_n6 PRIVATE ${ARGN})
  endif()
endfunction()

# kx_link_test_os(<target> <libs...>): a test or benchmark gets the services table the driver code it links
# runs on (tests/CMakeLists.txt): the platform model's for tests of the shared core (kx_core) and in the
# 32-bit build, pennoc's otherwise (kx_n6, or driver code reached through the test support).
function(kx_link_test_os name)
  if(KX_I386 OR ("kx_core" IN_LIST ARGN AND NOT "kx_n6" IN_LIST ARGN))
    target_link_libraries(${name} PRIVATE kx_test_core_os)
  else()
    target_link_libraries(${name} PRIVATE kx_test_n6_os)
  endif()
endfunction()

# kx_test(<name> <sources...> LIBS <libs...>): a GoogleTest program registered with CTest.
# Tests of the shared core link kx_core (with the fake bus of tests/support when they need a bus); tests
# of pennoc's edge link kx_n6; every test links the shared test support (tests/support), of which it gets
# only the parts it uses.
function(kx_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kx_test_support gtest gmock gtest_main)
  kx_link_test_os(${name} ${T_LIBS})
  kx_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
