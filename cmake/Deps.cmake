# Third-party pieces, all from Debian's packages.
find_package(Threads REQUIRED)

# Header-only libraries: the MinGW build must never see /usr/include, so it gets a folder
# holding links to just these packages' headers.
set(ORVANE_HEADERS_DIR ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${ORVANE_HEADERS_DIR})
foreach(pkg nlohmann fmt)
  if(NOT EXISTS ${ORVANE_HEADERS_DIR}/${pkg})
    file(CREATE_LINK /usr/include/${pkg} ${ORVANE_HEADERS_DIR}/${pkg} SYMBOLIC)
  endif()
endforeach()
add_library(orvane_thirdparty INTERFACE)
target_include_directories(orvane_thirdparty SYSTEM INTERFACE ${ORVANE_HEADERS_DIR})
target_compile_definitions(orvane_thirdparty INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)
# fmt's compiled part, once per build: header-only fmt doubled the compile time of every unit
# that formats. Our own build of it on both targets, so no program gains a shared library.
add_library(orvane_fmt STATIC ${PROJECT_SOURCE_DIR}/third_party/fmt/fmt.cpp)
target_include_directories(orvane_fmt SYSTEM PUBLIC ${ORVANE_HEADERS_DIR})
target_link_libraries(orvane_thirdparty INTERFACE orvane_fmt)

# OrvaneAgent.exe depends on nothing but Windows' own DLLs: a plain find_package(ZLIB) picks the
# import library, and the program would need a zlib1.dll that Windows does not have.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
  # A build folder configured before keeps the import library in its cache.
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
    unset(ZLIB_LIBRARY_RELEASE CACHE)
  endif()
endif()
find_package(ZLIB REQUIRED)

if(WIN32)
  set(ORVANE_PLATFORM win)
else()
  set(ORVANE_PLATFORM linux)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(SQLite3)
endif()

if(ORVANE_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Build settings compiled into the program.
configure_file(${PROJECT_SOURCE_DIR}/cmake/buildinfo.h.in ${CMAKE_BINARY_DIR}/generated/buildinfo.h @ONLY)
