# The Debian package, made by CPack from the install rules:
#
#   cmake --build build --target deb
#
# builds the program alone and writes
# build/sketch-converter_<version>-<revision>_<arch>.deb. Its dependencies
# are the shared libraries the program links, found by dpkg-shlibdeps
# (package dpkg-dev), not a hand-kept list.
#
# The package is named sketch-converter: Debian has a package named sketch
# (an unrelated drawing tool, with an epoch that ranks every version of it
# above ours), so a package of that name would be "upgraded" to Debian's by
# apt. The program keeps its name, /usr/bin/sketch, which Debian's sketch
# installs too: the two packages conflict, and this one replaces the other.
#
# The package's documentation directory follows the package name and holds
# what Debian policy asks for: copyright (machine-readable), the Debian
# changelog and the manual page, compressed with gzip -9n;
# cmake/deb-staging.cmake arranges them after CPack has installed the files.
# lintian (scripts/test-package.sh) reports no error and no warning on it.
set(SKETCH_PACKAGE_NAME sketch-converter)
set(SKETCH_PACKAGE_REVISION 1)
set(SKETCH_PACKAGE_MAINTAINER "The sketch authors <sketch@example.org>" CACHE STRING
  "Maintainer field of the Debian package: a name and an address")
set(SKETCH_PACKAGE_HOMEPAGE "https://example.org/sketch" CACHE STRING
  "Homepage field of the Debian package")

# The newest entry of packaging/changelog is this version.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog _first LIMIT_COUNT 1)
set(_want "${SKETCH_PACKAGE_NAME} (${PROJECT_VERSION}-${SKETCH_PACKAGE_REVISION})")
string(FIND "${_first}" "${_want}" _at)
if(NOT _at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog begins with \"${_first}\", not with an entry "
    "for ${_want}: add one")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in
  ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)

set(CPACK_PACKAGE_NAME ${SKETCH_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The sketch authors")
set(CPACK_PACKAGE_CONTACT "${SKETCH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKETCH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SKETCH_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "converter of Sketch design documents into JSON files")
# The extended description; CPack indents it as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION
"The sketch command converts one Sketch design document (a .sketch zip
archive) into a directory of JSON files, one per artboard and symbol, with
the document's images copied out and image references pointing at a CDN.
It is meant to be run once per document by a back-end service: it writes
one JSON log record per line and ends with a status that says whether the
document converted.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SKETCH_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS sketch)
set(CPACK_DEBIAN_PACKAGE_REPLACES sketch)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by cmake/deb-staging.cmake.
set(CPACK_SKETCH_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SKETCH_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_SKETCH_PACKAGE_DOCDIR share/doc/${SKETCH_PACKAGE_NAME})
set(CPACK_SKETCH_COPYRIGHT ${CMAKE_BINARY_DIR}/packaging/copyright)
set(CPACK_SKETCH_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set(CPACK_SKETCH_LINTIAN_OVERRIDES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_SKETCH_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_SKETCH_STATIC ${SKETCH_STATIC})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb-staging.cmake)
include(CPack)

# CPack first builds the install prerequisites; without this every target,
# tests and benchmarks included, would be built before the package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packaging sketch ${PROJECT_VERSION} as the Debian package ${SKETCH_PACKAGE_NAME}"
  VERBATIM)
add_dependencies(deb sketch)
