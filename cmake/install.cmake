# What `cmake --install` puts into a prefix for host projects:
#   bin/      crash_module.dll, and the crash server, dump inspector and crash reporter
#   lib/      libcrash_module.dll.a, the import library
#   include/  crash_module.h
#   lib/cmake/crash_module/  the package: find_package(crash_module) gives
#             the imported target crash_module::crash_module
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
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT crash_moduleTargets NAMESPACE crash_module::
        DESTINATION ${CRASH_MODULE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/crash_moduleConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/crash_moduleConfig.cmake
                              INSTALL_DESTINATION ${CRASH_MODULE_PACKAGE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/crash_moduleConfig.cmake
        DESTINATION ${CRASH_MODULE_PACKAGE_DIR})

# The installed package, consumed the way a host project would: install
# into a fresh prefix, build examples/host against it, run the examples.
if(CRASH_MODULE_TESTS)
  add_test(NAME Install.ExampleHostBuildsAgainstThePackageAndRuns
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_and_build_example.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/examples/host
                   ${CMAKE_TOOLCHAIN_FILE} ${CMAKE_BUILD_TYPE})
  # Configuring and building a project of its own takes a while.
  set_tests_properties(Install.ExampleHostBuildsAgainstThePackageAndRuns
                       PROPERTIES TIMEOUT 600)
endif()
