# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the install rules have put the
# files into the staging directory, before the Debian package is made:
#
#   - the documentation moves from share/doc/sketch to the directory named
#     after the package, share/doc/sketch-converter, with the
#     machine-readable copyright file (which holds the licence, so LICENSE
#     is dropped) and changelog.Debian.gz;
#   - the manual page and the changelog are compressed with gzip -9n (no
#     name or time stamp in the header, so the package is reproducible);
#   - the program, already stripped, loses its .comment section (compiler
#     version strings), as Debian's own packages do;
#   - lintian's overrides of the package (packaging/lintian-overrides, and
#     one more for the static program; their comments say why each tag
#     cannot apply) go where lintian finds them.
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${_root}/bin/sketch")
  message(FATAL_ERROR "deb-staging: no bin/sketch under ${_root}")
endif()

function(gzip_n file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "deb-staging: gzip -9n ${file} failed")
  endif()
endfunction()

set(_from "${_root}/${CPACK_SKETCH_DOCDIR}")
set(_to "${_root}/${CPACK_SKETCH_PACKAGE_DOCDIR}")
if(NOT _from STREQUAL _to)
  file(RENAME "${_from}" "${_to}")
endif()
file(REMOVE "${_to}/LICENSE")
file(COPY "${CPACK_SKETCH_COPYRIGHT}" DESTINATION "${_to}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_SKETCH_CHANGELOG}" DESTINATION "${_to}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${_to}/changelog" "${_to}/changelog.Debian")
gzip_n("${_to}/changelog.Debian")
gzip_n("${_root}/${CPACK_SKETCH_MANDIR}/man1/sketch.1")

if(CPACK_SKETCH_OBJCOPY)
  execute_process(COMMAND "${CPACK_SKETCH_OBJCOPY}" --remove-section=.comment "${_root}/bin/sketch"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "deb-staging: objcopy --remove-section=.comment failed")
  endif()
endif()

set(_overrides "${_root}/share/lintian/overrides")
file(COPY "${CPACK_SKETCH_LINTIAN_OVERRIDES}" DESTINATION "${_overrides}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${_overrides}/lintian-overrides" "${_overrides}/${CPACK_PACKAGE_NAME}")
if(CPACK_SKETCH_STATIC)
  file(APPEND "${_overrides}/${CPACK_PACKAGE_NAME}" "
# The program is a static position-independent executable (SKETCH_STATIC):
# an ELF file of type DYN without any NEEDED entry, which lintian takes for a
# shared library that names no library it needs. It is no shared library.
${CPACK_PACKAGE_NAME}: shared-library-lacks-prerequisites [usr/bin/sketch]
# The static program is linked from Debian's own static libraries, zlib's
# libz.a (package zlib1g-dev) among them, which lintian finds as an embedded
# zlib. It is no copy of zlib's source: rebuilding the package after a zlib
# update takes the update in, as for glibc and the other static libraries.
${CPACK_PACKAGE_NAME}: embedded-library zlib [usr/bin/sketch]
")
endif()
