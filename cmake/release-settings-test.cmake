# The release build's configure-time checks (ReleaseSettings.cmake), case by case, then one real
# configure of the windows-release build: it refuses missing settings by name, and a good one
# makes the product alone. Run as: cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P this file.
set(good "-DORVANE_SUPABASE_URL=https://b.example|-DORVANE_ANON_KEY=key|-DORVANE_URL=https://o.example")
# Each case: its settings joined by "|", then "=>" and "ok" or the text the failure must contain.
set(cases
  "${good}|-DORVANE_VERSION=1.4.2=>ok"
  "${good}|-DORVANE_VERSION=7=>ok"
  "${good}|-DORVANE_VERSION=65535.0.0.65535=>ok"
  "-DORVANE_VERSION=1.0=>missing: ORVANE_SUPABASE_URL, ORVANE_ANON_KEY, ORVANE_URL ("
  "-DORVANE_SUPABASE_URL=https://b.example|-DORVANE_ANON_KEY=  |-DORVANE_URL=https://o.example|-DORVANE_VERSION=1=>missing: ORVANE_ANON_KEY ("
  "${good}=>missing: ORVANE_VERSION ("
  "${good}|-DORVANE_VERSION=0.1.0-dev=>\"0.1.0-dev\" is not one to four numbers"
  "${good}|-DORVANE_VERSION=1.2.3.4.5=>is not one to four numbers"
  "${good}|-DORVANE_VERSION=1..2=>is not one to four numbers"
  "${good}|-DORVANE_VERSION=v1.2=>is not one to four numbers"
  "${good}|-DORVANE_VERSION=1.65536=>65536 is larger than"
  "${good}|-DORVANE_VERSION=1.99999999999999999999=>99999999999999999999 is larger than"
)
# CMake wraps and indents its messages; compared with single blanks.
macro(flatten var)
  string(REGEX REPLACE "[ \n]+" " " ${var} "${${var}}")
endmacro()
foreach(c IN LISTS cases)
  string(FIND "${c}" "=>" cut)
  string(SUBSTRING "${c}" 0 ${cut} args)
  math(EXPR cut "${cut} + 2")
  string(SUBSTRING "${c}" ${cut} -1 want)
  string(REPLACE "|" ";" args "${args}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${SOURCE}/cmake/ReleaseSettings.cmake
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  flatten(err)
  if(want STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${args}: refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${args}: accepted, wanted a failure with \"${want}\"")
  else()
    string(FIND "${err}" "${want}" at)
    if(at LESS 0)
      message(SEND_ERROR "${args}: failed without \"${want}\": ${err}")
    endif()
  endif()
endforeach()
string(REPLACE "|" ";" good "${good}")

# The real thing: the preset's own cache settings on a scratch build folder.
file(REMOVE_RECURSE ${WORK})
set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DORVANE_TESTS=OFF -DORVANE_STRIP=ON -DORVANE_RELEASE=ON)
execute_process(COMMAND ${configure} -DORVANE_VERSION=2.0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
flatten(err)
string(FIND "${err}" "missing: ORVANE_SUPABASE_URL, ORVANE_ANON_KEY, ORVANE_URL (" at)
if(rc EQUAL 0 OR at LESS 0)
  message(SEND_ERROR "the release configure without settings: exit ${rc}: ${err}")
endif()
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${configure} ${good} -DORVANE_VERSION=2.0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the release configure with every setting failed: ${err}")
endif()
execute_process(COMMAND ninja -C ${WORK} -t targets all OUTPUT_VARIABLE targets RESULT_VARIABLE rc)
string(REGEX MATCHALL "bin/[^\n]*\\.exe:" programs "${targets}")
list(SORT programs)
if(NOT programs STREQUAL "bin/OrvaneAgent.exe:")
  message(SEND_ERROR "the release build makes more than the product: ${programs}")
endif()
file(REMOVE_RECURSE ${WORK})
