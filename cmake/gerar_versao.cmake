# Writes DESTINO (gerado/versao.h) with the revision and the version text: the
# commit date, "+" and the revision's first seven digits. Sources, first that
# answers: git, when FONTE is itself the top of a git checkout (a tarball
# unpacked inside some other repository must not take that repository's
# revision); REVISAO_DADA and DATA_DADA (checked at configure time); the file
# cmake/revisao_arquivada once `git archive` has filled it in. The file keeps
# its placeholders in a checkout, and they fail the form checks below.
set(revisao "")
set(data "")

function(formaValida rev dat saida)
  string(LENGTH "${rev}" n)
  if(rev MATCHES "^[0-9a-f]+$" AND n EQUAL 40 AND dat MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    set(${saida} TRUE PARENT_SCOPE)
  else()
    set(${saida} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Takes the revision and the date from a list of two lines when both have
# their form.
macro(tomarPar linhas)
  list(LENGTH ${linhas} n)
  if(n EQUAL 2)
    list(GET ${linhas} 0 r)
    list(GET ${linhas} 1 d)
    formaValida("${r}" "${d}" ok)
    if(ok)
      set(revisao "${r}")
      set(data "${d}")
    endif()
  endif()
endmacro()

find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${FONTE} rev-parse --show-toplevel
                  OUTPUT_VARIABLE topo RESULT_VARIABLE r0 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${FONTE}" fonteReal)
  if(r0 EQUAL 0)
    file(REAL_PATH "${topo}" topo)
  endif()
  if(r0 EQUAL 0 AND topo STREQUAL fonteReal)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${FONTE} show -s --format=%H%n%cs HEAD
                    OUTPUT_VARIABLE linhas RESULT_VARIABLE r1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(r1 EQUAL 0)
      string(REPLACE "\n" ";" linhas "${linhas}")
      tomarPar(linhas)
    endif()
  endif()
endif()

if(revisao STREQUAL "" AND NOT REVISAO_DADA STREQUAL "")
  set(revisao "${REVISAO_DADA}")
  set(data "${DATA_DADA}")
endif()

if(revisao STREQUAL "" AND EXISTS "${FONTE}/cmake/revisao_arquivada")
  file(STRINGS "${FONTE}/cmake/revisao_arquivada" linhas LIMIT_COUNT 2)
  tomarPar(linhas)
endif()

if(revisao STREQUAL "")
  set(revisao "desconhecida")
  set(versao "fora-do-git")
else()
  string(SUBSTRING "${revisao}" 0 7 curta)
  set(versao "${data}+${curta}")
endif()
set(conteudo "#pragma once\n#define KIVO_VERSAO \"${versao}\"\n#define KIVO_REVISAO \"${revisao}\"\n")
if(EXISTS "${DESTINO}")
  file(READ "${DESTINO}" antigo)
else()
  set(antigo "")
endif()
if(NOT antigo STREQUAL conteudo)
  file(WRITE "${DESTINO}" "${conteudo}")
endif()
