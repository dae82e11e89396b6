# The install tree: the library, its headers with the platform headers they
# include, the CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS kivstore EXPORT kivstoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY src/kivstore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
get_property(layer_includes GLOBAL PROPERTY KIV_PLATFORM_INCLUDES)
foreach(dir IN LISTS layer_includes ITEMS ${KIV_EXPORT_INCLUDE})
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
endforeach()

set(kiv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kivstore)
install(EXPORT kivstoreTargets NAMESPACE kivstore:: DESTINATION ${kiv_cmake_dir})
configure_package_config_file(cmake/kivstoreConfig.cmake.in ${PROJECT_BINARY_DIR}/kivstoreConfig.cmake
  INSTALL_DESTINATION ${kiv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivstoreConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivstoreConfig.cmake ${PROJECT_BINARY_DIR}/kivstoreConfigVersion.cmake
  DESTINATION ${kiv_cmake_dir})

# Paths from the file's own folder, so the tree can be installed anywhere.
file(RELATIVE_PATH KIV_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KIV_PC_TO_PREFIX "${KIV_PC_TO_PREFIX}")
configure_file(cmake/kivstore.pc.in ${PROJECT_BINARY_DIR}/kivstore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivstore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
