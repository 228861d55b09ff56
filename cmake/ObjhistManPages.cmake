# Manual pages made from the project version.
#
#   objhist_add_man_page(NAME SECTION)
#
# takes docs/NAME.SECTION.in, fills in @PROJECT_VERSION@ and
# @OBJHIST_RELEASE_MONTH@, writes the page to man/NAME.SECTION in the build
# tree and installs it gzip-compressed (man/NAME.SECTION.gz, as Debian
# packages carry their pages) into manSECTION of the install prefix's manual
# directory.  Without gzip the page is installed as it is.
find_program(OBJHIST_GZIP gzip)

function(objhist_add_man_page name section)
  set(source ${PROJECT_SOURCE_DIR}/docs/${name}.${section}.in)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  configure_file(${source} ${page} @ONLY)
  set(destination ${CMAKE_INSTALL_MANDIR}/man${section})
  if(NOT OBJHIST_GZIP)
    install(FILES ${page} DESTINATION ${destination})
    return()
  endif()
  if(${page} IS_NEWER_THAN ${page}.gz)
    # -n: no name or time stamp in the compressed file, so that it depends
    # on the page alone.
    execute_process(COMMAND ${OBJHIST_GZIP} -9 -n -c ${page}
                    OUTPUT_FILE ${page}.gz RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE ${page}.gz)
      message(FATAL_ERROR "gzip could not compress ${page}")
    endif()
  endif()
  install(FILES ${page}.gz DESTINATION ${destination})
endfunction()
