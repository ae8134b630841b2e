# Read by cpack when it runs: the package's version from the stamped
# versao.h. A build from outside git has no version a package could carry.
include(${CPACK_KIVO_FONTE}/cmake/versao_debian.cmake)
kivoLerVersao("${CPACK_KIVO_VERSAO_H}" kivoVersao kivoRevisao)
kivoVersaoDebian("${kivoVersao}" kivoVersaoDoPacote)
if(kivoVersaoDoPacote STREQUAL "")
  message(FATAL_ERROR "a versão \"${kivoVersao}\" não serve a um pacote: compile de um checkout git, "
                      "de um arquivo de `git archive` ou com -DKIVO_REVISAO e -DKIVO_DATA")
endif()
set(CPACK_PACKAGE_VERSION "${kivoVersaoDoPacote}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${kivoVersaoDoPacote}")
