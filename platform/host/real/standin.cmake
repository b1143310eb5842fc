# The test build of the real-card port layer (included from tests/ in the
# build for the card): caltest-standin and addrchg-standin, the programs with
# this port layer whose grant is a stand-in and whose ports are served by the
# simulated board, so that the grant and the privilege drop can be tested on
# a machine without the card.
set(REAL_DIR ${CMAKE_SOURCE_DIR}/platform/host/real)
if(NOT TARGET trevik_sim)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim ${CMAKE_BINARY_DIR}/sim-standin)
endif()
file(GLOB STANDIN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
list(FILTER STANDIN_HOST_SOURCES EXCLUDE REGEX "/main\\.cpp$")
file(GLOB STANDIN_PORT_SOURCES CONFIGURE_DEPENDS ${REAL_DIR}/*.cpp ${REAL_DIR}/standin/*.cpp)
# The stand-in takes the place of ioperm and of the monotonic BIOS ticks.
list(FILTER STANDIN_PORT_SOURCES EXCLUDE REGEX "/real/(grant|clock)\\.cpp$")
add_library(real_standin STATIC
  ${STANDIN_HOST_SOURCES} ${STANDIN_PORT_SOURCES} ${BOARD_SOURCES} ${CMAKE_SOURCE_DIR}/platform/host/main.cpp)
target_include_directories(real_standin PUBLIC
  ${REAL_DIR}/standin ${REAL_DIR} ${CMAKE_SOURCE_DIR}/platform/host ${CMAKE_SOURCE_DIR}/board)
target_include_directories(real_standin PRIVATE ${TINFO_INCLUDE_DIRS})
target_link_libraries(real_standin PUBLIC trevik_sim ${TINFO_LINK_LIBRARIES})
foreach(program caltest addrchg)
  string(TOUPPER ${program} upper)
  add_executable(${program}-standin ${${upper}_SOURCES} ${CMAKE_SOURCE_DIR}/${program}/main.cpp)
  target_include_directories(${program}-standin PRIVATE ${CMAKE_SOURCE_DIR}/${program})
  target_link_libraries(${program}-standin PRIVATE real_standin)
  set_target_properties(${program}-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

# The fault path on this machine's CPU: real in and out instructions on
# ports that were not granted.
add_executable(real_fault_tests ${CMAKE_SOURCE_DIR}/tests/unit/real_fault_test.cpp
  ${REAL_DIR}/fault.cpp ${REAL_DIR}/privilege.cpp ${CMAKE_SOURCE_DIR}/platform/host/run_end.cpp
  ${CMAKE_SOURCE_DIR}/platform/host/run_signals.cpp ${CMAKE_SOURCE_DIR}/platform/host/run_writer.cpp)
target_include_directories(real_fault_tests PRIVATE
  ${REAL_DIR} ${CMAKE_SOURCE_DIR}/platform/host ${CMAKE_SOURCE_DIR}/board)
target_link_libraries(real_fault_tests PRIVATE trevik_output GTest::gtest_main)
gtest_discover_tests(real_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 PROCESSORS ${TREVIK_TEST_SLOTS})
