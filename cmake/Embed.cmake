# qorfx_embed(OUT_VAR files...): each text file, named from the calling
# folder, becomes ${QORFX_GEN}/<path from the root>.inc, a raw string literal
# that sources #include by its path from the root; OUT_VAR lists the outputs.
function(qorfx_embed out_var)
  set(outputs)
  foreach(rel ${ARGN})
    set(in ${CMAKE_CURRENT_SOURCE_DIR}/${rel})
    file(RELATIVE_PATH from_root ${CMAKE_SOURCE_DIR} ${in})
    set(out ${QORFX_GEN}/${from_root}.inc)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
      DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
      COMMENT "Embedding ${from_root}" VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
