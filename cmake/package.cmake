# The Debian package, made by CPack from the install rules:
#
#   cmake --build build --target deb
#
# builds the program alone and writes build/sketch_<version>_<arch>.deb. Its
# dependencies are the shared libraries the program links, found by
# dpkg-shlibdeps (package dpkg-dev), not a hand-kept list.
set(CPACK_PACKAGE_NAME sketch)
set(CPACK_PACKAGE_VENDOR "The sketch authors")
set(CPACK_PACKAGE_CONTACT "The sketch authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Converts a Sketch design document into a directory of JSON files")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# CPack first builds the install prerequisites; without this every target,
# tests and benchmarks included, would be built before the package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packaging sketch ${PROJECT_VERSION} as a Debian package"
  VERBATIM)
add_dependencies(deb sketch)
