# Run as `cmake -DSOURCE_DIR=<dir> -P check_includes.cmake`: fails when a
# source under SOURCE_DIR names its include in a way that could reach past
# its layer's include roots. Allowed are only literal "folder/file.h" or
# <system.h> names: no ".." anywhere (a symbolic link's ".." is its
# target's parent, so "dump/../handler/x.h" would reach src/handler), no
# absolute path, no backslash, and no include through a macro.
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(refused "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]*\"|<[^>]*>)")
      list(APPEND refused "${source}: not a literal name: ${line}")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "\\.\\." OR name MATCHES "\\\\" OR name MATCHES "^[\"<]/" OR
       name MATCHES "^[\"<][A-Za-z]:")
      list(APPEND refused "${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "wrong-way include: a source names a header outside its layer's "
                      "include roots (cmake/layers.cmake):\n  ${text}")
endif()
