# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE).

if(CPACK_GENERATOR STREQUAL "DEB")
  # A Debian package installs under /usr; the archives hold the install tree
  # as it is.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

  # The changelog's newest entry must be this version's.
  file(STRINGS ${CPACK_OBJHIST_CHANGELOG} objhist_changelog_head LIMIT_COUNT 1)
  if(NOT objhist_changelog_head MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\)")
    message(FATAL_ERROR "${CPACK_OBJHIST_CHANGELOG}: the first line is no changelog entry heading")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "${CPACK_OBJHIST_CHANGELOG}: its newest entry is for ${CMAKE_MATCH_1}; "
                        "add an entry for ${CPACK_PACKAGE_VERSION} before packaging")
  endif()
endif()
