# Compresses ENTRADA into SAIDA the way Debian wants documentation: gzip -9
# without the name and timestamp in the header, so the bytes depend only on
# the content.
execute_process(COMMAND ${GZIP} -9 -n -c "${ENTRADA}" OUTPUT_FILE "${SAIDA}" RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  file(REMOVE "${SAIDA}")
  message(FATAL_ERROR "gzip falhou em ${ENTRADA}: ${r}")
endif()
