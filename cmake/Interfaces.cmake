# The message-transport interfaces (the debug server "DBServ1", the
# service-router broker "ServiceRouter", the trace collector "TraceServ1"):
# each interface's class, message tables and record functions are generated
# at build time from its hand-written table (src/<folder>/<stem>.table) by
# the one interface generator beside this file, into OSTRIX_GEN_DIR.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(OSTRIX_INTERFACE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/gen_interfaces.py)

# Adds the code of the interface of src/<folder>/<stem>.table to the library
# ostrix_<library>.
function(ostrix_interface_code library folder stem title)
  set(_files)
  foreach(_part names records iface)
    list(APPEND _files ${OSTRIX_GEN_DIR}/${folder}/${stem}_${_part}.h
         ${OSTRIX_GEN_DIR}/${folder}/${stem}_${_part}.cpp)
  endforeach()
  set(_table ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.table)
  add_custom_command(
    OUTPUT ${_files} ${OSTRIX_GEN_DIR}/${folder}/${stem}_plain.h
           ${OSTRIX_GEN_DIR}/${folder}/${stem}_recorder.h
    COMMAND Python3::Interpreter ${OSTRIX_INTERFACE_GENERATOR} ${_table} ${OSTRIX_GEN_DIR}
    DEPENDS ${OSTRIX_INTERFACE_GENERATOR} ${_table}
    COMMENT "Generating the ${title} interface code"
    VERBATIM)
  target_sources(ostrix_${library} PRIVATE ${_files})
  target_include_directories(ostrix_${library} PUBLIC ${OSTRIX_GEN_DIR})
endfunction()
