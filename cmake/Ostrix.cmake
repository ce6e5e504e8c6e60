# One static library per subsystem folder under src/. A library lists the
# libraries it stands on; a lower library never names a higher one.
# DIR names the source folder when it is not the library's own name (a
# subsystem split into a low and a high library keeps one folder).
function(ostrix_library name)
  cmake_parse_arguments(OL "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT OL_DIR)
    set(OL_DIR ${name})
  endif()
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${OL_DIR}/*.c)
  foreach(_ex IN LISTS OL_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "/${_ex}$")
  endforeach()
  if(_src)
    add_library(ostrix_${name} STATIC ${_src})
    set(_scope PUBLIC)
  else()
    # A subsystem with no code yet still takes its place in the graph.
    add_library(ostrix_${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(ostrix_${name} ${_scope} ${PROJECT_SOURCE_DIR}/src)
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
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  # The build's own paths go only to the files that use them (directly or
  # through the two run helpers), so every other test file compiles the same
  # in any clone and the compiler cache serves it.
  foreach(_f IN LISTS _src)
    file(STRINGS ${_f} _uses REGEX "OSTRIX_(EXE|ARM_PROGRAMS|SOURCE_DIR)|run_ostrix\\.h|shell_run\\.h")
    if(_uses)
      set_property(SOURCE ${_f} APPEND PROPERTY COMPILE_DEFINITIONS
        OSTRIX_EXE="$<TARGET_FILE:ostrix>"
        OSTRIX_ARM_PROGRAMS="${CMAKE_BINARY_DIR}/tests/programs"
        OSTRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
  endforeach()
  add_dependencies(test_${name} ostrix)
  if(TARGET arm_programs)
    add_dependencies(test_${name} arm_programs)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
