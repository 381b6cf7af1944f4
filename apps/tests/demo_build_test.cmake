# The demo's build on a clean tree builds the three programs and their libraries, and no test:
# configures the "programs" preset in a directory of its own and asks ninja, without building,
# what the "demo" build preset's targets would make.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P demo_build_test.cmake
file(READ ${SOURCE_DIR}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" buildPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" buildPresets ${i} name)
  if(name STREQUAL "demo")
    string(JSON target_count LENGTH "${presets}" buildPresets ${i} targets)
    math(EXPR last_target "${target_count} - 1")
    foreach(t RANGE ${last_target})
      string(JSON target GET "${presets}" buildPresets ${i} targets ${t})
      list(APPEND targets ${target})
    endforeach()
  endif()
endforeach()
if(NOT targets)
  message(FATAL_ERROR "CMakePresets.json has no build preset \"demo\" with targets")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --preset programs -B ${WORK_DIR}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the programs preset does not configure:\n${errors}")
endif()
execute_process(COMMAND ninja -C ${WORK_DIR} -n ${targets}
  RESULT_VARIABLE planned OUTPUT_VARIABLE plan ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "ninja cannot plan the demo's build:\n${errors}")
endif()
foreach(target ${targets})
  if(NOT plan MATCHES "Linking CXX executable [^\n]*/${target}\n")
    message(FATAL_ERROR "the demo's build does not link ${target}:\n${plan}")
  endif()
endforeach()
# A test target's objects are built in CMakeFiles/NAME_test.dir, and it is linked as NAME_test.
string(REGEX MATCHALL "[^\n]*(CMakeFiles/[^/\n]*_test\\.dir/|executable [^\n]*_test\n)[^\n]*"
  tests "${plan}")
if(tests)
  string(REPLACE ";" "\n" tests "${tests}")
  message(FATAL_ERROR "the demo's build builds tests:\n${tests}")
endif()
string(REGEX REPLACE "[^\n]" "" lines "${plan}")
string(LENGTH "${lines}" line_count)
message(STATUS "the demo's build: ${line_count} lines of plan, no test")
