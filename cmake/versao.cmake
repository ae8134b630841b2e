# Stamps the source revision and the version text into gerado/versao.h at build
# time. They come from git when the sources are a git checkout; otherwise from
# KIVO_REVISAO and KIVO_DATA given at configure time; otherwise from
# cmake/revisao_arquivada, which `git archive` fills in (export-subst). With
# none of these the version says the build is outside git.
set(KIVO_REVISAO "" CACHE STRING "source revision (40 lower-case hex digits) when the sources are not a git checkout")
set(KIVO_DATA "" CACHE STRING "commit date of KIVO_REVISAO (YYYY-MM-DD)")
if(NOT KIVO_REVISAO STREQUAL "" AND NOT KIVO_REVISAO MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "KIVO_REVISAO=\"${KIVO_REVISAO}\": esperava 40 dígitos hexadecimais minúsculos")
endif()
string(LENGTH "${KIVO_REVISAO}" tamanho_da_revisao)
if(NOT KIVO_REVISAO STREQUAL "" AND NOT tamanho_da_revisao EQUAL 40)
  message(FATAL_ERROR "KIVO_REVISAO=\"${KIVO_REVISAO}\": esperava 40 dígitos hexadecimais minúsculos")
endif()
if(NOT KIVO_DATA STREQUAL "" AND NOT KIVO_DATA MATCHES "^[0-9][0-9][0-9][0-9]-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
  message(FATAL_ERROR "KIVO_DATA=\"${KIVO_DATA}\": esperava uma data AAAA-MM-DD")
endif()
if(KIVO_REVISAO STREQUAL "" AND NOT KIVO_DATA STREQUAL "")
  message(FATAL_ERROR "KIVO_DATA foi dada sem KIVO_REVISAO")
endif()
if(NOT KIVO_REVISAO STREQUAL "" AND KIVO_DATA STREQUAL "")
  message(FATAL_ERROR "KIVO_REVISAO foi dada sem KIVO_DATA")
endif()

add_custom_target(kivo_versao
  COMMAND ${CMAKE_COMMAND}
          -DFONTE=${CMAKE_CURRENT_SOURCE_DIR}
          -DREVISAO_DADA=${KIVO_REVISAO}
          -DDATA_DADA=${KIVO_DATA}
          -DDESTINO=${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gerar_versao.cmake
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h
  COMMENT "carimbando a versão")
