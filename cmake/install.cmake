include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(ZVKPACK_BUILD_TOOLS)
  install(TARGETS zvkpack zvk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS zvkpack_codec zvkpack_roundtrip zvkpack_png EXPORT zvkpackTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zvkpackTargets NAMESPACE zvkpack:: FILE zvkpackTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zvkpack)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zvkpackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zvkpackConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zvkpack)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zvkpackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zvkpackConfig.cmake ${PROJECT_BINARY_DIR}/zvkpackConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zvkpack)

# The .pc file finds the prefix from its own place, so a moved prefix works.
file(RELATIVE_PATH zvkpack_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" zvkpack_pc_to_prefix "${zvkpack_pc_to_prefix}")
# libzvkpack_png.a calls libspng where it was built with PNG pictures; a
# program links it through pkg-config --static, as for any static library.
set(zvkpack_pc_requires_private "")
if(ZVKPACK_PNG)
  set(zvkpack_pc_requires_private "Requires.private: spng")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zvkpack.pc.in ${PROJECT_BINARY_DIR}/zvkpack.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zvkpack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
