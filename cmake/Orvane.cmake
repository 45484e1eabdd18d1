# orvane_component(NAME [DEPS lib...] [WIN_LIBS lib...] [LINUX_LIBS lib...] [TEST_DEPS lib...]
#                  [TEST_LABELS label...])
# Builds src/<NAME>/*.cpp into orvane_<NAME> (without *_test.cpp, and only the files of this
# platform: *_win.cpp on Windows, *_linux.cpp / *_posix.cpp elsewhere) and, when tests exist,
# <NAME>_test from its *_test.cpp files, registered with CTest test by test. Tests in files named
# *_display_*test.cpp need a display and form <NAME>_display_test, label display. On Linux every
# run of it (the test listing included) gets an Xvfb server of its own through cmake/xvfb-run.sh;
# on Windows the whole suite runs inside one Xvfb (scripts/test), so these tests take turns on
# the Wine desktop's input (resource lock wine-desktop-input).
set(ORVANE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

function(orvane_platform_filter out)
  set(kept)
  foreach(f ${ARGN})
    get_filename_component(stem ${f} NAME_WE)
    if(WIN32)
      if(stem MATCHES "_(linux|posix)(_test)?$")
        continue()
      endif()
    else()
      if(stem MATCHES "_win(_test)?$")
        continue()
      endif()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(orvane_component name)
  cmake_parse_arguments(C "" "" "DEPS;WIN_LIBS;LINUX_LIBS;TEST_DEPS;TEST_LABELS" ${ARGN})
  string(REPLACE "/" "_" target ${name})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs)
  set(tests)
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  orvane_platform_filter(srcs ${srcs})
  orvane_platform_filter(tests ${tests})
  set(displayTests ${tests})
  list(FILTER displayTests INCLUDE REGEX "_display_[^/]*test\\.cpp$")
  if(displayTests)
    list(REMOVE_ITEM tests ${displayTests})
  endif()
  add_library(orvane_${target} STATIC ${srcs})
  target_include_directories(orvane_${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(orvane_${target} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${target} PUBLIC orvane_thirdparty Threads::Threads ${C_DEPS})
  if(WIN32)
    target_link_libraries(orvane_${target} PUBLIC ${C_WIN_LIBS})
  else()
    target_link_libraries(orvane_${target} PUBLIC ${C_LINUX_LIBS})
  endif()
  if(ORVANE_TESTS AND tests)
    orvane_test(${target}_test SOURCES ${tests} DEPS orvane_${target} ${C_TEST_DEPS} LABELS ${C_TEST_LABELS})
  endif()
  if(ORVANE_TESTS AND displayTests)
    if(WIN32)
      set(display RESOURCE_LOCK wine-desktop-input)
    else()
      set(display EMULATOR /bin/sh ${PROJECT_SOURCE_DIR}/cmake/xvfb-run.sh)
    endif()
    orvane_test(${target}_display_test SOURCES ${displayTests} DEPS orvane_${target} ${C_TEST_DEPS}
                LABELS display ${C_TEST_LABELS} ${display})
  endif()
endfunction()

# orvane_test(NAME SOURCES f... DEPS lib... [LABELS l...] [EMULATOR command...] [RESOURCE_LOCK r]):
# one test program, each test a CTest test; EMULATOR, when given, is put before every run of the
# program (on Windows it replaces the Wine wrapper, so it is for Linux only).
function(orvane_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS;EMULATOR" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} orvane_base_testing GTest::gmock)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  # Where the sources and the build's programs are, for tests that start programs or read files.
  target_compile_definitions(${name} PRIVATE ORVANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ORVANE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
  endif()
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()
