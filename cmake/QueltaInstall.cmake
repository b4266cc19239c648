# cmake --install: libraries, public headers, the engine's data and the sample world, the CMake
# package (find_package(Quelta), which sets Quelta_DATA_DIR) and quelta.pc (its variable datadir).
include(CMakePackageConfigHelpers)

install(TARGETS kesto quelta EXPORT QueltaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kesto/include/kesto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir engine queltaphysicsmodule)
  if(EXISTS ${PROJECT_SOURCE_DIR}/shared/include/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/shared/include/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()

# share/quelta/base and share/quelta/sample: a host adds both as data folders.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/base ${PROJECT_SOURCE_DIR}/data/sample
        DESTINATION ${QUELTA_INSTALL_DATADIR})

set(QUELTA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quelta)
install(EXPORT QueltaTargets NAMESPACE Quelta:: DESTINATION ${QUELTA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QueltaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QueltaConfig.cmake INSTALL_DESTINATION ${QUELTA_CMAKE_DIR}
                              PATH_VARS QUELTA_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QueltaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QueltaConfig.cmake ${PROJECT_BINARY_DIR}/QueltaConfigVersion.cmake
        DESTINATION ${QUELTA_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH QUELTA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quelta.pc.in ${PROJECT_BINARY_DIR}/quelta.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quelta.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
