# Runs a fuzz target's replay with a temporary folder of its own and fails unless the target
# leaves that folder as empty as it found it. -DTMP=<folder> -DCMD=<program;args...>
file(REMOVE_RECURSE ${TMP})
file(MAKE_DIRECTORY ${TMP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${TMP} ${CMD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the replay failed: ${rc}")
endif()
file(GLOB left ${TMP}/*)
file(REMOVE_RECURSE ${TMP})
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
