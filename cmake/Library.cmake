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
