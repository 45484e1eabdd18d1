# cmake -DFILE=<path> -P PrintSize.cmake: prints the file's size in bytes and MiB.
file(SIZE "${FILE}" bytes)
math(EXPR kib "${bytes} / 1024")
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}: ${bytes} bytes (${kib} KiB)")
