# Keys and signed tokens come from the tests' helpers (tests/comum/assinador_jwt).
if(TARGET teste_comum)
  target_link_libraries(${nome} PRIVATE kivo_transporte teste_comum)
else()
  set_target_properties(${nome} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
