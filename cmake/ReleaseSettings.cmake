# A release build refuses to configure without every build setting, or with a version the
# Windows version block cannot hold (one to four dot-separated numbers of at most 65535), so a
# broken build never reaches users. Included by the configure of a release build; its test runs
# it alone: cmake -DORVANE_SUPABASE_URL=… -DORVANE_ANON_KEY=… -DORVANE_URL=… -DORVANE_VERSION=…
# -P ReleaseSettings.cmake
set(missing)
foreach(var ORVANE_SUPABASE_URL ORVANE_ANON_KEY ORVANE_URL ORVANE_VERSION)
  string(STRIP "${${var}}" value)
  if(value STREQUAL "")
    list(APPEND missing ${var})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR "a release build needs every build setting; missing: ${names} "
                      "(give each as -D<name>=<value>)")
endif()
if(NOT ORVANE_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "ORVANE_VERSION \"${ORVANE_VERSION}\" is not one to four numbers joined by "
                      "dots, which is all the version block holds")
endif()
string(REPLACE "." ";" parts "${ORVANE_VERSION}")
foreach(part ${parts})
  string(LENGTH "${part}" digits)
  if(digits GREATER 5 OR part GREATER 65535)
    message(FATAL_ERROR "ORVANE_VERSION \"${ORVANE_VERSION}\": ${part} is larger than the "
                        "version block's 65535")
  endif()
endforeach()
