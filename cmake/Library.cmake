# qorfx_module_library(NAME sources...): a static library that goes inside a
# plugin module. Plugins share the host's process, so nothing in it is
# visible outside the module but the entry points; in the Windows build it
# carries line tables for the .debug file kept beside the stripped DLL (-g
# changes no generated code).
function(qorfx_module_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${QORFX_GEN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_compile_options(${name} PRIVATE -g)
  endif()
endfunction()

# qorfx_plugin_module(TARGET PRODUCT DESCRIPTION VERSION REGISTRATION sources...): an FFGL module
# (TARGET.so / TARGET.dll) over the kit's two entry points. It exports only
# plugMain and SetLogCallback (plugins share the host's process); on Windows
# it carries a version resource naming PRODUCT and DESCRIPTION, and ships
# stripped, its symbols kept beside it in TARGET.dll.debug for reading crash
# reports (-g changes no generated code).
function(qorfx_plugin_module target product description version registration)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/kit/Entry.cpp ${registration} ${ARGN})
  # The version a host reads is the module's own, given to its registration.
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  set_source_files_properties(${registration} PROPERTIES COMPILE_DEFINITIONS
    "QORFX_VERSION_MAJOR=${major};QORFX_VERSION_MINOR=${minor}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
    # What Explorer's Properties shows: the project's version and a description.
    enable_language(RC)
    set(QORFX_VERSION_PATCH 0)
    if(PROJECT_VERSION_PATCH)
      set(QORFX_VERSION_PATCH ${PROJECT_VERSION_PATCH})
    endif()
    set(QORFX_RC_TARGET ${target})
    set(QORFX_RC_PRODUCT ${product})
    set(QORFX_RC_DESCRIPTION ${description})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${QORFX_GEN}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${QORFX_GEN}/${target}.rc)
    target_compile_options(${target} PRIVATE -g)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)
  endif()
endfunction()
