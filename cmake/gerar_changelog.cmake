# Writes DESTINO, the package's changelog in Debian's format, from the version
# stamped in VERSAO_H: one entry for the revision, dated with its commit date
# (midnight UTC: the day is all the version keeps). MANTENEDOR signs it.
include(${CMAKE_CURRENT_LIST_DIR}/versao_debian.cmake)
kivoLerVersao("${VERSAO_H}" versao revisao)
kivoVersaoDebian("${versao}" versaoDebian)
if(versaoDebian STREQUAL "")
  # A build from outside git: a version that sorts before any dated one.
  set(versaoDebian "0~fora.do.git")
  set(data "1970-01-01")
else()
  string(SUBSTRING "${versao}" 0 10 data)
endif()

# The weekday (Sakamoto's method) and month name RFC 2822 wants.
string(SUBSTRING "${data}" 0 4 ano)
string(SUBSTRING "${data}" 5 2 mes)
string(SUBSTRING "${data}" 8 2 dia)
math(EXPR ano "${ano}")
math(EXPR mes "${mes}")
math(EXPR dia "${dia}")
set(ajustes 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR indice "${mes} - 1")
list(GET ajustes ${indice} ajuste)
set(a ${ano})
if(mes LESS 3)
  math(EXPR a "${a} - 1")
endif()
math(EXPR semana "(${a} + ${a} / 4 - ${a} / 100 + ${a} / 400 + ${ajuste} + ${dia}) % 7")
set(dias Sun Mon Tue Wed Thu Fri Sat)
set(meses Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET dias ${semana} nomeDoDia)
list(GET meses ${indice} nomeDoMes)
if(dia LESS 10)
  set(dia "0${dia}")
endif()

file(WRITE "${DESTINO}"
"kivo-mcp (${versaoDebian}) unstable; urgency=medium

  * Built from revision ${revisao}.

 -- ${MANTENEDOR}  ${nomeDoDia}, ${dia} ${nomeDoMes} ${ano} 00:00:00 +0000
")
