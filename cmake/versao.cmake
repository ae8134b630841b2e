# Stamps the source revision and the version text into gerado/versao.h at build
# time, from git; a build outside a git checkout says so in its version.
add_custom_target(kivo_versao
  COMMAND ${CMAKE_COMMAND}
          -DFONTE=${CMAKE_CURRENT_SOURCE_DIR}
          -DDESTINO=${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gerar_versao.cmake
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h
  COMMENT "carimbando a versão")
