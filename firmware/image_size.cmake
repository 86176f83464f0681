# Prints the size of the file FILE: cmake -DFILE=<path> -P image_size.cmake
file(SIZE "${FILE}" bytes)
math(EXPR hex "${bytes}" OUTPUT_FORMAT HEXADECIMAL)
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}: ${bytes} bytes (${hex}) to load at 0xFFF00000")
