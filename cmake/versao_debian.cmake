# The stamped version as the Debian package names it. The package is native
# (the project packages itself, there is no Debian revision), and a Debian
# version without a revision may not hold a hyphen: "2026-12-17+df63d81"
# becomes "2026.12.17+df63d81", which dpkg orders by date just the same.

# Reads KIVO_VERSAO and KIVO_REVISAO back from a generated versao.h.
function(kivoLerVersao cabecalho saidaVersao saidaRevisao)
  set(versao "")
  set(revisao "")
  if(EXISTS "${cabecalho}")
    file(STRINGS "${cabecalho}" linhas REGEX "^#define KIVO_(VERSAO|REVISAO) ")
    foreach(linha ${linhas})
      if(linha MATCHES "^#define KIVO_VERSAO \"([^\"]*)\"")
        set(versao "${CMAKE_MATCH_1}")
      elseif(linha MATCHES "^#define KIVO_REVISAO \"([^\"]*)\"")
        set(revisao "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${saidaVersao} "${versao}" PARENT_SCOPE)
  set(${saidaRevisao} "${revisao}" PARENT_SCOPE)
endfunction()

# The Debian version of a version text, or "" when the text carries no date
# and revision (a build from outside git).
function(kivoVersaoDebian versao saida)
  if(versao MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\+([0-9a-f]+)$")
    set(${saida} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}+${CMAKE_MATCH_4}" PARENT_SCOPE)
  else()
    set(${saida} "" PARENT_SCOPE)
  endif()
endfunction()
