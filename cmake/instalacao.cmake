# What `cmake --install` lays down (and so what the Debian package holds): the
# program in bin/, its manual page in share/man/man1/, the systemd unit of the
# HTTP service in lib/systemd/system/ (installed, never enabled: the package
# has no maintainer scripts), and in share/doc/kivo-mcp/ the README, the
# copyright notice, a changelog stamped with the version and, under
# examples/nginx/, the balancer's site file. The manual page and the changelog
# go gzipped, as Debian wants them; man reads the page the same. The sandbox,
# the tests, the benchmarks and the catalog generator are development tools
# and stay out.
include(GNUInstallDirs)
# Installing (and cpack, which installs first) takes what is already built
# instead of building every test and benchmark on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
find_program(KIVO_GZIP gzip REQUIRED)
# The repository names no maintainer: the default is a placeholder on the
# reserved .invalid domain. Set it for a package that is handed out.
set(KIVO_MANTENEDOR "kivo-mcp packagers <packagers@kivo-mcp.invalid>" CACHE STRING
    "who signs the package's changelog and Maintainer field (Nome <email>)")

set(documentos ${CMAKE_CURRENT_BINARY_DIR}/gerado/doc)
file(MAKE_DIRECTORY ${documentos})
add_custom_command(
  OUTPUT ${documentos}/kivo-mcp.1.gz
  COMMAND ${CMAKE_COMMAND} -DGZIP=${KIVO_GZIP} -DENTRADA=${CMAKE_CURRENT_SOURCE_DIR}/doc/kivo-mcp.1
          -DSAIDA=${documentos}/kivo-mcp.1.gz -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/comprimir.cmake
  DEPENDS doc/kivo-mcp.1 cmake/comprimir.cmake
  COMMENT "comprimindo a página de manual" VERBATIM)
add_custom_command(
  OUTPUT ${documentos}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DVERSAO_H=${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h
          -DMANTENEDOR=${KIVO_MANTENEDOR} -DDESTINO=${documentos}/changelog
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gerar_changelog.cmake
  COMMAND ${CMAKE_COMMAND} -DGZIP=${KIVO_GZIP} -DENTRADA=${documentos}/changelog
          -DSAIDA=${documentos}/changelog.gz -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/comprimir.cmake
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h cmake/gerar_changelog.cmake
          cmake/versao_debian.cmake cmake/comprimir.cmake
  COMMENT "escrevendo o changelog do pacote" VERBATIM)
add_custom_target(kivo_documentos ALL
  DEPENDS ${documentos}/kivo-mcp.1.gz ${documentos}/changelog.gz)
add_dependencies(kivo_documentos kivo_versao)

install(TARGETS kivo-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${documentos}/kivo-mcp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md doc/copyright ${documentos}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kivo-mcp)
install(FILES doc/nginx/kivo-mcp.conf DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kivo-mcp/examples/nginx)
# Under the prefix (/usr in the package): Debian 12 reads units from
# /usr/lib/systemd/system as well as /lib.
install(FILES doc/systemd/kivo-mcp.service DESTINATION lib/systemd/system)
