# One static library per subsystem folder under src/. A library lists the
# libraries it stands on; a lower library never names a higher one.
# DIR names the source folder when it is not the library's own name (a
# subsystem split into a low and a high library keeps one folder). SUBDIRS
# names the sub-folders of a library whose files are grouped by role.
function(ostrix_library name)
  cmake_parse_arguments(OL "" "DIR" "DEPS;SUBDIRS" ${ARGN})
  if(NOT OL_DIR)
    set(OL_DIR ${name})
  endif()
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/*.c)
  foreach(_sub IN LISTS OL_SUBDIRS)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/${_sub}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/${_sub}/*.c)
  endforeach()
  file(GLOB _src CONFIGURE_DEPENDS ${_globs})
  if(_src)
    add_library(ostrix_${name} STATIC ${_src})
    set(_scope PUBLIC)
  else()
    # A subsystem with no code yet still takes its place in the graph.
    add_library(ostrix_${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(ostrix_${name} ${_scope} ${PROJECT_SOURCE_DIR}/src)
  if(OSTRIX_SANITIZE AND _src)
    # The simulator's own code is optimised lightly in the sanitizer build:
    # the tests run ARM programs on it, and at -O0 they spent most of their
    # time there. It compiles no slower than at -O0 with full debug
    # information did; the tests' own code stays at -O0.
    target_compile_options(ostrix_${name} PRIVATE -O1)
  endif()
  foreach(_d IN LISTS OL_DEPS)
    target_link_libraries(ostrix_${name} ${_scope} ostrix_${_d})
  endforeach()
endfunction()

# One GoogleTest executable per subsystem folder under tests/.
function(ostrix_test_suite name)
  cmake_parse_arguments(OT "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(test_${name} ${_src})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  foreach(_d IN LISTS OT_DEPS)
    target_link_libraries(test_${name} PRIVATE ostrix_${_d})
  endforeach()
  target_link_libraries(test_${name} PRIVATE ostrix_test_main GTest::gtest Threads::Threads)
  # The build's own paths reach the test files that use them (directly or
  # through the two run helpers) from one generated file, which
  # testmain/build_paths.h declares: every test file compiles the same in any
  # clone, and the compiler cache serves it.
  foreach(_f IN LISTS _src)
    file(STRINGS ${_f} _uses REGEX
         "OSTRIX_(EXE|ARM_PROGRAMS|SOURCE_DIR|KIT_COMMAND|STACKUSE_PROGRAMS|MAKE_SYMFILES)|SRTEST_SOLIBS|TS_HOST_EXE|run_ostrix\\.h|shell_run\\.h")
    if(_uses)
      set_property(SOURCE ${_f} APPEND PROPERTY COMPILE_OPTIONS
                   -include ${PROJECT_SOURCE_DIR}/tests/testmain/build_paths.h)
    endif()
  endforeach()
  add_dependencies(test_${name} ostrix)
  if(TARGET arm_programs)
    add_dependencies(test_${name} arm_programs)
  endif()
  # ctest runs a suite as shards of about 40 cases, the cases of a shard in
  # a child forked by the shard's process (tests/testmain/test_main.cpp), so
  # the shards of a large suite spread over the cores. Run one case with the
  # suite's executable and --gtest_filter.
  set(_cases 0)
  foreach(_f IN LISTS _src)
    file(STRINGS ${_f} _tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH _tests _n)
    math(EXPR _cases "${_cases} + ${_n}")
  endforeach()
  math(EXPR _shards "(${_cases} + 39) / 40")
  if(_shards LESS 1)
    set(_shards 1)
  endif()
  math(EXPR _last "${_shards} - 1")
  foreach(_k RANGE ${_last})
    add_test(NAME ${name}.${_k}of${_shards} COMMAND test_${name} --shard=${_k}/${_shards}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Each case has its own limit in the shard; this one only catches a
    # shard that hangs outside its cases.
    set_tests_properties(${name}.${_k}of${_shards} PROPERTIES TIMEOUT 3600)
    ostrix_test_environment(${name}.${_k}of${_shards})
  endforeach()
endfunction()

# A python3 on the path that is a version manager's shim takes seconds to
# start rather than milliseconds. The build's generators and the tests'
# protocol peers, which start it hundreds of times, run the interpreter it
# leads to instead: the tests find it first on their path as python3.
if(NOT DEFINED OSTRIX_PYTHON_REAL)
  set(_real "")
  find_program(_python_on_path python3)
  if(_python_on_path AND NOT Python3_EXECUTABLE)
    execute_process(COMMAND ${_python_on_path} -c "import sys; print(sys.executable)"
                    OUTPUT_VARIABLE _exe OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
    get_filename_component(_on_path_real ${_python_on_path} REALPATH)
    if(_rc EQUAL 0 AND EXISTS "${_exe}")
      get_filename_component(_exe_real "${_exe}" REALPATH)
      if(NOT _exe_real STREQUAL _on_path_real)
        set(_real ${_exe})
      endif()
    endif()
  endif()
  unset(_python_on_path CACHE)
  set(OSTRIX_PYTHON_REAL "${_real}" CACHE INTERNAL "The interpreter behind a python3 shim, if any")
endif()
set(OSTRIX_PYTHON_DIR "")
if(OSTRIX_PYTHON_REAL)
  if(NOT Python3_EXECUTABLE)
    set(Python3_EXECUTABLE ${OSTRIX_PYTHON_REAL})
  endif()
  set(OSTRIX_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
  file(MAKE_DIRECTORY ${OSTRIX_PYTHON_DIR})
  file(CREATE_LINK ${OSTRIX_PYTHON_REAL} ${OSTRIX_PYTHON_DIR}/python3 SYMBOLIC)
endif()

# The environment of tests that start python3.
function(ostrix_test_environment)
  if(OSTRIX_PYTHON_DIR)
    set_tests_properties(${ARGN} PROPERTIES
      ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${OSTRIX_PYTHON_DIR}")
  endif()
endfunction()
