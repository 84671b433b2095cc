# What `cmake --install` puts into a prefix for host projects:
#   bin/      crash_module.dll, and the crash server, dump inspector and crash reporter
#   lib/      libcrash_module.dll.a, the import library
#   include/  crash_module.h
#   lib/cmake/crash_module/  the package: find_package(crash_module 1.0)
#             gives the imported targets crash_module::crash_module (the DLL),
#             crash_module::crash_server, crash_module::dump_inspector and
#             crash_module::crash_reporter (the tools) and
#             crash_module::static_runtime (the link options that
#             make a MinGW host need no runtime DLLs beside it), and the
#             toolchain file the package was built with
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CRASH_MODULE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/crash_module)

# A host needs only the public header; the module's own headers stay inside.
target_include_directories(crash_module INTERFACE
                           $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(crash_module PROPERTIES EXPORT_NAME crash_module)

install(TARGETS crash_module EXPORT crash_moduleTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/crash_module.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(tool crash_server dump_inspector crash_reporter)
  if(TARGET ${tool})
    install(TARGETS ${tool} EXPORT crash_moduleTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# What this project links every program with: a MinGW C++ host linked
# without it needs libstdc++, libgcc and libwinpthread DLLs beside it, and
# without them dies at start with nothing but an exit code.
add_library(crash_module_static_runtime INTERFACE)
target_link_options(crash_module_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
set_target_properties(crash_module_static_runtime PROPERTIES EXPORT_NAME static_runtime)
install(TARGETS crash_module_static_runtime EXPORT crash_moduleTargets)

install(EXPORT crash_moduleTargets NAMESPACE crash_module::
        DESTINATION ${CRASH_MODULE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/crash_moduleConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/crash_moduleConfig.cmake
                              INSTALL_DESTINATION ${CRASH_MODULE_PACKAGE_DIR})
# find_package(crash_module 1.0) takes any 1.x.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/crash_moduleConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/crash_moduleConfig.cmake
              ${CMAKE_BINARY_DIR}/crash_moduleConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/toolchain-i686-mingw.cmake
        DESTINATION ${CRASH_MODULE_PACKAGE_DIR})

# The installed package, consumed the way a host project would: install
# into a fresh prefix, build examples/host against it, run the examples.
if(CRASH_MODULE_TESTS)
  add_test(NAME Install.ExampleHostBuildsAgainstThePackageAndRuns
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_and_build_example.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/examples/host ${CMAKE_BUILD_TYPE})
  # Configuring and building a project of its own takes a while.
  set_tests_properties(Install.ExampleHostBuildsAgainstThePackageAndRuns
                       PROPERTIES TIMEOUT 600)
endif()
