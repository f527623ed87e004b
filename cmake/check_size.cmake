# cmake -DFILE=<program> -DLIMIT=<bytes> -P check_size.cmake
# Prints the size of the shipped program and fails above the limit.
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
message(STATUS "${name}: ${size} bytes stripped, limit ${LIMIT}")
if(size GREATER LIMIT)
  message(FATAL_ERROR "${name} is ${size} bytes, over its limit of ${LIMIT}: see what grew with -Wl,-Map")
endif()
