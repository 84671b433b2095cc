# The module's layers: one library per folder of src/, linked only downward
#   win <- records <- dump, reporter, server_client <- handler <- module
# Each library sees the headers of its own folder and of the layers it links,
# and no others: its include directory holds only a link named after its
# folder. So a wrong-way include ("handler/..." from src/dump) is not found
# and fails to build.
# A name that climbs ("../handler/x.h", "dump/../handler/x.h"), an absolute
# path or a macro could still reach another folder, so every build first
# runs cmake/check_includes.cmake over src/, whenever a source changes, and
# each layer waits for it: such an include fails the build wherever it is.
set(CRASH_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)

file(GLOB_RECURSE crash_layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h
     ${CMAKE_SOURCE_DIR}/src/*.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layers/includes_checked
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/src
          -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layers/includes_checked
  DEPENDS ${crash_layer_sources} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
  COMMENT "Checking that no source of src/ includes across its layer")
add_custom_target(crash_layer_includes DEPENDS ${CMAKE_BINARY_DIR}/layers/includes_checked)

# crash_layer(TARGET FOLDER [DEPS target...] [LIBS system-library...])
function(crash_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "DEPS;LIBS")
  set(include_dir ${CRASH_LAYER_INCLUDE_ROOT}/${folder})
  file(MAKE_DIRECTORY ${include_dir})
  if(NOT EXISTS ${include_dir}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${include_dir}/${folder}
         COPY_ON_ERROR SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/dll_main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${include_dir})
  add_dependencies(${target} crash_layer_includes)
  target_link_libraries(${target} ${scope} ${LAYER_DEPS} ${LAYER_LIBS})
endfunction()

crash_layer(crash_win win)
crash_layer(crash_records records DEPS crash_win)
crash_layer(crash_dump dump DEPS crash_records)
crash_layer(crash_reporter_launch reporter DEPS crash_records crash_win)
crash_layer(crash_server_client server_client DEPS crash_records crash_win LIBS advapi32)
crash_layer(crash_handler handler DEPS crash_dump crash_reporter_launch crash_server_client)
# Everything the DLL exports, as a library that tests and tools can link too.
crash_layer(crash_module_core module DEPS crash_handler)
target_include_directories(crash_module_core PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(crash_module_core PUBLIC CRASH_MODULE_BUILDING)
