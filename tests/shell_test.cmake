# shell_test(NAME SCRIPT [ARGS ARG...] [BUILD sim|real] [ONLY_IF VALUE]
#            [LABELS LABEL...] [TIMEOUT SECONDS] [ENVIRONMENT VARIABLE=VALUE...])
# registers the shell test NAME: bash tests/SCRIPT ARGS. BUILD names the one
# host build it belongs to, so that the other does not list it as skipped;
# ONLY_IF leaves it out where VALUE is false. Status 77 means skipped; the
# time-out is 300 s unless given. It takes TREVIK_TEST_SLOTS of ctest's job
# slots (see waiting_tests). Every test gets the build's programs
# (CALTEST, ADDRCHG, DOSPC when built), the preloaded fault libraries
# (READ_FAULT, WRITE_FAULT) and SOURCE_DIR, plus its own ENVIRONMENT.
# A listed script that does not exist fails the configure; so does a script
# of a folder that is not listed (shell_tests_cover).
function(shell_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 test "" "BUILD;ONLY_IF;TIMEOUT" "ARGS;LABELS;ENVIRONMENT")
  if(test_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "shell_test(${name}): unknown arguments ${test_UNPARSED_ARGUMENTS}")
  endif()
  set(path ${CMAKE_SOURCE_DIR}/tests/${script})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "shell_test(${name}): there is no script tests/${script}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TREVIK_SHELL_SCRIPTS ${path})
  if(test_BUILD AND NOT test_BUILD STREQUAL TREVIK_PORTS)
    return()
  endif()
  if(DEFINED test_ONLY_IF AND NOT test_ONLY_IF)
    return()
  endif()
  if(NOT test_TIMEOUT)
    set(test_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND bash ${path} ${test_ARGS})
  set(environment
    "CALTEST=$<TARGET_FILE:caltest>"
    "ADDRCHG=$<$<TARGET_EXISTS:addrchg>:$<TARGET_FILE_DIR:caltest>/addrchg>"
    "DOSPC=$<$<TARGET_EXISTS:dospc>:$<TARGET_FILE_DIR:caltest>/dospc>"
    "READ_FAULT=$<TARGET_FILE:trevik_read_fault>"
    "WRITE_FAULT=$<TARGET_FILE:trevik_write_fault>"
    "SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ${test_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS "${test_LABELS}"
    SKIP_RETURN_CODE 77 TIMEOUT ${test_TIMEOUT} PROCESSORS ${TREVIK_TEST_SLOTS})
endfunction()

# waiting_tests(NAME...): the tests of this folder that mostly wait, at a
# tenth of a processor or less while they run: one job slot each, where
# every other test takes TREVIK_TEST_SLOTS (CMakeLists.txt).
function(waiting_tests)
  foreach(name IN LISTS ARGN)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES PROCESSORS 1)
    endif()
  endforeach()
endfunction()

# shell_tests_cover(FOLDER [HELPERS SCRIPT...]): every *.sh of tests/FOLDER
# is a registered test (or one of the helpers, which tests run).
function(shell_tests_cover folder)
  cmake_parse_arguments(PARSE_ARGV 1 cover "" "" "HELPERS")
  get_property(registered GLOBAL PROPERTY TREVIK_SHELL_SCRIPTS)
  set(directory ${CMAKE_SOURCE_DIR}/tests)
  if(NOT folder STREQUAL ".")
    string(APPEND directory /${folder})
  endif()
  file(GLOB scripts CONFIGURE_DEPENDS ${directory}/*.sh)
  foreach(script IN LISTS scripts)
    get_filename_component(file ${script} NAME)
    if(NOT script IN_LIST registered AND NOT file IN_LIST cover_HELPERS)
      message(FATAL_ERROR "${script} is not registered: add a shell_test() for it")
    endif()
  endforeach()
endfunction()

# long_tests(NAME SECONDS [NAME SECONDS...]): the tests of this folder that
# take long, with the seconds each takes on 2 cores, start first (their
# COST), so that none runs on alone at the end of a run. A test that this
# build does not have is passed over.
function(long_tests)
  while(ARGN)
    list(POP_FRONT ARGN name seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
  endwhile()
endfunction()
