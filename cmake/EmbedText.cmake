# Turns a text file into a C++ raw string literal to #include where the text is needed.
# Usage: cmake -DIN=file.glsl -DOUT=file.glsl.inc -P EmbedText.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")QORFX\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}" "R\"QORFX(${text})QORFX\"\n")
