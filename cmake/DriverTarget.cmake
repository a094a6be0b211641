# Driver code is kernel-style C++: no exceptions, no RTTI, only platform memory. It calls the system's
# services through their import slots (the GOT), as a driver calls through its import table: no PLT stub.
set(KX_DRIVER_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden -fno-plt)

# kx_driver_target(<target>): compile options of driver code.
# Each test entry gets its own temporary folder in the build tree (TEST_TMPDIR, which GoogleTest's TempDir()
# returns): captures and files a test names there never meet another entry's, another build's or another
# checkout's running at the same time.
function(kx_test_tmpdir name)
  set(dir ${CMAKE_BINARY_DIR}/test-tmp/${name})
  file(MAKE_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "TEST_TMPDIR=${dir}")
endfunction()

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

# kx_n5_sources(<sources...>): sources of ostrel's NDIS 5.1 edge, built into the one library kx_n5 (both
# word sizes).
function(kx_n5_sources)
  target_sources(kx_n5 PRIVATE ${ARGN})
endfunction()

# kx_link_test_os(<target> <libs...>): a test or benchmark gets the services table the driver code it links
# runs on (tests/CMakeLists.txt): the platform model's for tests of the shared core (kx_core) and in the
# 32-bit build, pennoc's otherwise (kx_n6, or driver code reached through the test support).
function(kx_link_test_os name)
  if(KX_I386 OR (("kx_core" IN_LIST ARGN OR "kx_n5" IN_LIST ARGN) AND NOT "kx_n6" IN_LIST ARGN))
    target_link_libraries(${name} PRIVATE kx_test_core_os)
  else()
    target_link_libraries(${name} PRIVATE kx_test_n6_os)
  endif()
endfunction()

# kx_test_compile(<target>): how test sources are compiled.
function(kx_test_compile name)
  kx_warnings(${name})
  target_compile_options(${name} PRIVATE ${KX_TEST_SOURCE_FLAGS})
  # GCC 12 reports false -Warray-bounds/-Wrestrict in libstdc++'s inlined string code once its headers come
  # precompiled; the tests' bounds are checked at run time (ASan) instead.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow>)
  if(TARGET kx_test_pch)
    target_precompile_headers(${name} REUSE_FROM kx_test_pch)
  endif()
endfunction()

# kx_test(<name> <sources...> LIBS <libs...> [SPLIT] [PARAMS <names...>]): GoogleTest sources of one test,
# compiled once into an object library <name> and linked into its folder's one test program (kx_test_programs),
# registered with CTest as <name>: the program run on the suites the sources define. Tests of the shared core
# link kx_core (with the fake bus of tests/support when they need a bus); tests of pennoc's edge link kx_n6;
# every test links the shared test support (tests/support), of which it gets only the parts it uses. SPLIT
# registers each test case apart (<name>.<suite>.<case>), so that a long test is run on several cores; PARAMS
# splits a value-parameterised case further by its parameter names.
function(kx_test name)
  cmake_parse_arguments(T "SPLIT" "" "LIBS;PARAMS" ${ARGN})
  add_library(${name} OBJECT ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${T_LIBS} kx_test_support gtest gmock)
  kx_test_compile(${name})
  if(KX_I386 OR (("kx_core" IN_LIST T_LIBS OR "kx_n5" IN_LIST T_LIBS) AND NOT "kx_n6" IN_LIST T_LIBS))
    set(os core)
  else()
    set(os n6)
  endif()
  # The suites and cases the sources define, read from their TEST macros.
  set(filters "")
  set(cases "")
  foreach(src ${T_UNPARSED_ARGUMENTS})
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${src} text)
    # Sources compiled together (kx_test_units) would share one anonymous namespace.
    if(text MATCHES "(^|\n)namespace {")
      get_filename_component(stem ${src} NAME_WE)
      message(FATAL_ERROR "${src}: its own names go in \"namespace ${stem} {\", not in an anonymous namespace")
    endif()
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
                          found "${text}")
    foreach(m ${found})
      string(REGEX MATCH "TEST(_F|_P)?\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" m "${m}")
      set(kind "${CMAKE_MATCH_1}")
      set(suite "${CMAKE_MATCH_2}")
      set(case "${CMAKE_MATCH_3}")
      if(kind STREQUAL "_P")
        list(APPEND filters "*/${suite}.*")
        if(T_PARAMS)
          foreach(p ${T_PARAMS})
            list(APPEND cases "${suite}.${case}/${p}=*/${suite}.${case}/${p}")
          endforeach()
        else()
          list(APPEND cases "${suite}.${case}=*/${suite}.${case}/*")
        endif()
      else()
        list(APPEND filters "${suite}.*")
        list(APPEND cases "${suite}.${case}=${suite}.${case}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES filters)
  if(NOT filters)
    message(FATAL_ERROR "kx_test(${name}): no TEST in ${T_UNPARSED_ARGUMENTS}")
  endif()
  set_property(TARGET ${name} PROPERTY KX_TEST_FILTERS "${filters}")
  set_property(TARGET ${name} PROPERTY KX_TEST_CASES "${cases}")
  set_property(TARGET ${name} PROPERTY KX_TEST_SPLIT "${T_SPLIT}")
  # The folder's program: its first-level folder under tests/.
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*$" "" folder "${rel}")
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${folder}_${os} ${name})
endfunction()

# kx_test_optimised(<sources...>): test sources compiled optimised as the build is (without the shared
# precompiled headers, which are built unoptimised): for a check that holds only of optimised code.
function(kx_test_optimised)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS "${KX_TEST_OPTIMISED_FLAGS}")
endfunction()

# kx_test_units(<program> <tests> <out-var>): with KX_TEST_UNITY, the program's test sources are compiled
# together, KX_TEST_UNITY_BATCH to a unit (the precompiled headers are loaded and the templates every test
# uses are compiled once a unit, not once a source: most of a test source's compile time). Each test source
# keeps its own names in a namespace named after the file. A test whose sources carry their own compile
# options, or whose definitions differ from another's, keeps its own objects. <out-var>: the tests joined.
function(kx_test_units prog tests out)
  set(joined "")
  set(sources "")
  set(libs "")
  set(defs "")
  if(KX_TEST_UNITY)
    foreach(t ${tests})
      get_property(srcdir TARGET ${t} PROPERTY SOURCE_DIR)
      get_property(srcs TARGET ${t} PROPERTY SOURCES)
      get_property(tdefs TARGET ${t} PROPERTY COMPILE_DEFINITIONS)
      set(plain TRUE)
      foreach(src ${srcs})
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${srcdir})
        foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES SKIP_PRECOMPILE_HEADERS)
          get_source_file_property(v ${src} DIRECTORY ${srcdir} ${prop})
          if(v)
            set(plain FALSE)
          endif()
        endforeach()
      endforeach()
      # A definition of one name with two values keeps the later test apart.
      foreach(d ${tdefs})
        string(REGEX REPLACE "=.*$" "" dname "${d}")
        foreach(have ${defs})
          string(REGEX REPLACE "=.*$" "" hname "${have}")
          if(hname STREQUAL dname AND NOT have STREQUAL d)
            set(plain FALSE)
          endif()
        endforeach()
      endforeach()
      # So does a library found only in its own folder (an imported target seen there alone).
      get_property(tlibs TARGET ${t} PROPERTY LINK_LIBRARIES)
      foreach(l ${tlibs})
        if(l MATCHES "::" AND NOT TARGET ${l})
          set(plain FALSE)
        endif()
      endforeach()
      if(NOT plain)
        continue()
      endif()
      list(APPEND joined ${t})
      list(APPEND defs ${tdefs})
      list(APPEND libs ${tlibs})
      foreach(src ${srcs})
        if(src MATCHES "\\.cpp$")
          cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${srcdir})
          list(APPEND sources ${src})
        endif()
      endforeach()
      # Its own objects are not built; the program links the units instead.
      set_property(TARGET ${t} PROPERTY EXCLUDE_FROM_ALL ON)
    endforeach()
  endif()
  if(joined)
    list(REMOVE_DUPLICATES defs)
    list(REMOVE_DUPLICATES libs)
    list(LENGTH sources n)
    # Units of as near one size as the batch allows.
    math(EXPR units "(${n} + ${KX_TEST_UNITY_BATCH} - 1) / ${KX_TEST_UNITY_BATCH}")
    set(unit_files "")
    foreach(u RANGE 1 ${units})
      set(unit_text_${u} "// Generated: test sources compiled as one unit.\n")
    endforeach()
    set(i 0)
    foreach(src ${sources})
      math(EXPR u "${i} * ${units} / ${n} + 1")
      string(APPEND unit_text_${u} "#include \"${src}\"\n")
      math(EXPR i "${i} + 1")
    endforeach()
    foreach(u RANGE 1 ${units})
      set(f ${CMAKE_CURRENT_BINARY_DIR}/${prog}_units/unit_${u}.cpp)
      file(CONFIGURE OUTPUT ${f} CONTENT "${unit_text_${u}}" @ONLY)
      list(APPEND unit_files ${f})
    endforeach()
    add_library(${prog}_units OBJECT ${unit_files})
    target_link_libraries(${prog}_units PUBLIC ${libs})
    target_compile_definitions(${prog}_units PRIVATE ${defs})
    kx_test_compile(${prog}_units)
    target_link_libraries(${prog} PRIVATE ${prog}_units)
  endif()
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# kx_test_programs(<dir>): the test programs of the folder <dir> (tests/<dir> and its subfolders): one per services table its tests
# run on (<dir>_tests for pennoc's, <dir>_core_tests for the platform model's), each linking the object files
# of its tests once. A suite defined by two tests of one program is refused: each test's filter would run the
# other's cases too.
function(kx_test_programs dir)
  foreach(os n6 core)
    get_property(tests GLOBAL PROPERTY KX_TESTS_${dir}_${os})
    if(NOT tests)
      continue()
    endif()
    if(os STREQUAL "core" AND NOT KX_I386)
      set(prog ${dir}_core_tests)
    else()
      set(prog ${dir}_tests)
    endif()
    add_executable(${prog})
    kx_test_units(${prog} "${tests}" joined)
    target_link_libraries(${prog} PRIVATE gtest_main)
    foreach(t ${tests})
      if(NOT t IN_LIST joined)
        target_link_libraries(${prog} PRIVATE ${t})
      endif()
    endforeach()
    if(os STREQUAL "core")
      target_link_libraries(${prog} PRIVATE kx_test_core_os)
    else()
      target_link_libraries(${prog} PRIVATE kx_test_n6_os)
    endif()
    set_target_properties(${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${dir})
    set(seen "")
    foreach(t ${tests})
      get_property(filters TARGET ${t} PROPERTY KX_TEST_FILTERS)
      foreach(f ${filters})
        if(f IN_LIST seen)
          message(FATAL_ERROR "${prog}: suite ${f} is defined by two tests (${t} and another)")
        endif()
        list(APPEND seen ${f})
      endforeach()
      get_property(split TARGET ${t} PROPERTY KX_TEST_SPLIT)
      get_property(srcdir TARGET ${t} PROPERTY SOURCE_DIR)
      file(RELATIVE_PATH workdir ${CMAKE_SOURCE_DIR} ${srcdir})
      set(workdir ${CMAKE_BINARY_DIR}/${workdir})
      if(split)
        get_property(cases TARGET ${t} PROPERTY KX_TEST_CASES)
        foreach(c ${cases})
          string(REGEX REPLACE "=.*$" "" cname "${c}")
          string(REGEX REPLACE "^[^=]*=" "" cfilter "${c}")
          add_test(NAME ${t}.${cname} COMMAND ${prog} --gtest_filter=${cfilter} WORKING_DIRECTORY ${workdir})
          kx_test_tmpdir(${t}.${cname})
        endforeach()
      else()
        string(REPLACE ";" ":" filter "${filters}")
        add_test(NAME ${t} COMMAND ${prog} --gtest_filter=${filter} WORKING_DIRECTORY ${workdir})
        kx_test_tmpdir(${t})
      endif()
    endforeach()
  endforeach()
endfunction()
