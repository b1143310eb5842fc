# Packs the zip for DOS users: the programs and README.TXT (through
# dos_text.cmake), each stored with the same file time and mode, so that two
# builds of the same sources give the same bytes. The time is
# SOURCE_DATE_EPOCH when set in the environment, else DEFAULT_EPOCH; zip
# writes it as local time, so it runs in UTC.
#
# cmake -DPROGRAMS="A.EXE;B.EXE" -DREADME=FILE -DFOLDER=DIR -DZIP=zip
#       -DDEFAULT_EPOCH=SECONDS -DOUTPUT=FILE.zip -P pack.cmake
set(epoch "${DEFAULT_EPOCH}")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970: '${epoch}'")
endif()
# A zip holds DOS times: from 1980 to the end of 2107 only.
if(epoch LESS 315532800)
  set(epoch 315532800)
elseif(epoch GREATER 4354819198)
  set(epoch 4354819198)
endif()

file(REMOVE_RECURSE "${FOLDER}" "${OUTPUT}")
file(MAKE_DIRECTORY "${FOLDER}")
set(names)
foreach(program ${PROGRAMS})
  get_filename_component(name "${program}" NAME)
  file(COPY_FILE "${program}" "${FOLDER}/${name}")
  list(APPEND names ${name})
endforeach()
set(SOURCE "${README}")
set(OUTPUT_TEXT "${FOLDER}/README.TXT")
include(${CMAKE_CURRENT_LIST_DIR}/dos_text.cmake)
list(APPEND names README.TXT)

execute_process(COMMAND chmod 0644 ${names} WORKING_DIRECTORY "${FOLDER}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND touch -d "@${epoch}" ${names} WORKING_DIRECTORY "${FOLDER}"
  COMMAND_ERROR_IS_FATAL ANY)
# -X: no Unix attributes or extra time fields, -D: no directory entries.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -X -D "${OUTPUT}" ${names}
  WORKING_DIRECTORY "${FOLDER}" COMMAND_ERROR_IS_FATAL ANY)
