# The operation catalog is generated from the platform's API contract at every
# build; the generated source is never edited by hand.
set(KIVO_CATALOGO_GERADO "")
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/gerar_catalogo.cpp)
  add_executable(gerar_catalogo tools/gerar_catalogo.cpp)
  target_link_libraries(gerar_catalogo PRIVATE kivo_json)
  set(KIVO_CATALOGO_GERADO ${CMAKE_CURRENT_BINARY_DIR}/gerado/operacoes_gerado.cpp)
  add_custom_command(
    OUTPUT ${KIVO_CATALOGO_GERADO}
    COMMAND gerar_catalogo ${CMAKE_CURRENT_SOURCE_DIR}/api/kivo.openapi.json ${KIVO_CATALOGO_GERADO}
    DEPENDS gerar_catalogo ${CMAKE_CURRENT_SOURCE_DIR}/api/kivo.openapi.json
    COMMENT "gerando o catálogo de operações a partir do contrato da API")
endif()
