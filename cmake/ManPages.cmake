# The installed tools' man pages, made from their --help and --version by
# cmake/ManPage.cmake at build time (they are cheap); Package.cmake installs them.
# What --help cannot say (examples, files, environment) is in docs/man/TOOL.h2m,
# and the exit statuses, one table for every tool, in docs/man/exit-status.h2m.
find_program(QORFX_HELP2MAN help2man)
set(QORFX_MAN_PAGES)
if(NOT QORFX_HELP2MAN)
  message(WARNING "no help2man (scripts/deps.sh installs it): the tools get no man pages")
  return()
endif()
set(qorfx-render_about "render clips through the Qor Vantorel plugin as a live-video host would")
set(qorfx-studio_about "serve the Qor Vantorel plugin live to a browser, with exports")
set(qorfx-validate_about "check an FFGL 2.x plugin module for conformance, GL hygiene, crashes and leaks")
set(qorfx-inspect_about "show what a host sees of an FFGL plugin module")
foreach(tool qorfx-render qorfx-studio qorfx-validate qorfx-inspect)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1.gz)
  set(includes ${CMAKE_SOURCE_DIR}/docs/man/${tool}.h2m ${CMAKE_SOURCE_DIR}/docs/man/exit-status.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> "-DNAME=${${tool}_about}" -DOUT=${page}
            -DHELP2MAN=${QORFX_HELP2MAN} -DSOURCE=${CMAKE_SOURCE_DIR} "-DINCLUDES=${includes}"
            -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${tool} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake ${includes}
    COMMENT "Man page of ${tool}"
    VERBATIM)
  list(APPEND QORFX_MAN_PAGES ${page})
endforeach()
add_custom_target(qorfx-man ALL DEPENDS ${QORFX_MAN_PAGES})
