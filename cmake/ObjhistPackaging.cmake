# The packages that cpack makes from the install rules: a Debian package
# (objhist_VERSION_ARCH.deb, installing under /usr) and a .tar.gz of the same
# files (a .zip for a Windows build).  The top-level CMakeLists.txt runs this
# file last, after every subdirectory has added its install rules, so that
# everything that installs is packaged.
#
# A subdirectory whose installed files need Debian packages at run time names
# them in a global property: OBJHIST_DEB_DEPENDS for what the package cannot
# be installed without, OBJHIST_DEB_RECOMMENDS for what one of its programs
# alone needs (apt installs those too, unless told not to):
#
#   set_property(GLOBAL APPEND PROPERTY OBJHIST_DEB_RECOMMENDS "python3-numpy")
#
# The package's Depends field lists what dpkg-shlibdeps finds for the
# installed binaries (objhist and objhist-all) and OBJHIST_DEB_DEPENDS; its
# Recommends field lists OBJHIST_DEB_RECOMMENDS.

set(OBJHIST_PACKAGE_MAINTAINER "objhist developers <objhist@users.noreply.invalid>" CACHE STRING
    "Name and address for the Maintainer field of the Debian package")

# The documentation files of a Debian package, installed by every install:
# the copyright file in Debian's machine-readable form, made from LICENSE,
# and the changelog, compressed.
function(objhist_add_package_documents)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  set(terms "${CMAKE_MATCH_2}")
  # The licence text as a field's continuation lines: each line indented by
  # one blank, an empty line written as " .".
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(copyright ${PROJECT_BINARY_DIR}/package-documents/copyright)
  file(CONFIGURE OUTPUT ${copyright} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @OBJHIST_PACKAGE_MAINTAINER@

Files: *
Copyright: @holders@
License: Expat
 @terms@
")

  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog} ${PROJECT_SOURCE_DIR}/LICENSE)
  set(documents ${copyright})
  if(OBJHIST_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/package-documents/changelog.gz)
    execute_process(COMMAND ${OBJHIST_GZIP} -9 -n -c ${changelog} OUTPUT_FILE ${compressed}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${changelog}")
    endif()
    list(APPEND documents ${compressed})
  else()
    list(APPEND documents ${changelog})
  endif()
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()

objhist_add_package_documents()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the objhist developers")
set(CPACK_PACKAGE_CONTACT "${OBJHIST_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
"objhist picks the records of one object out of the two listings that an
orbital-evolution integration leaves in its working directory, the orbit
listing orbitas.sal and the encounter listing encuent.sal, and appends them
to that object's history files evoNNNN.dat and encNNNN.dat, rewritten under
a fixed column layout. It asks for the object number on standard input.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_property(objhist_deb_depends GLOBAL PROPERTY OBJHIST_DEB_DEPENDS)
list(REMOVE_DUPLICATES objhist_deb_depends)
list(JOIN objhist_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
get_property(objhist_deb_recommends GLOBAL PROPERTY OBJHIST_DEB_RECOMMENDS)
list(REMOVE_DUPLICATES objhist_deb_recommends)
list(JOIN objhist_deb_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

# Read by cpack for each generator (the install prefix of the Debian package,
# the changelog's check).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ObjhistCPackOptions.cmake)
set(CPACK_OBJHIST_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "/build/" "/build-[^/]*/" "\\.swp$" "/__pycache__/")

set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
