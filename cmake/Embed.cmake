# qorfx_embed(OUT_VAR files...): each text file becomes ${QORFX_GEN}/<file>.inc,
# a raw string literal that sources #include; OUT_VAR lists the outputs.
function(qorfx_embed out_var)
  set(outputs)
  foreach(rel ${ARGN})
    set(in ${CMAKE_SOURCE_DIR}/${rel})
    set(out ${QORFX_GEN}/${rel}.inc)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
      DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
      COMMENT "Embedding ${rel}" VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
