# The Debian package, built by `cpack -G DEB` in the build folder (or
# scripts/empacotar): kivo-mcp_<versão>_<arquitetura>.deb with what
# cmake/instalacao.cmake installs, under /usr. The version is read from the
# stamped versao.h when cpack runs (cmake/pacote_versao.cmake), so a package
# made after a new commit carries that commit's version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo-mcp)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pacote_versao.cmake)
set(CPACK_KIVO_FONTE ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_KIVO_VERSAO_H ${CMAKE_CURRENT_BINARY_DIR}/gerado/versao.h)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIVO_MANTENEDOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds what the program links: libc, libstdc++ and OpenSSL's
# runtime (libcrypto, in libssl3, versioned). libcurl is opened with dlopen on
# the first exchange, so no scan sees it: it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# secret-tool keeps the stored session's key in the desktop keychain; without
# it the session stays in a plain file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-tools")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server for the Kivo hosting platform")
# The summary is the synopsis; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kivo-mcp is a Model Context Protocol server for the Kivo hosting platform.
An MCP host (an agent runtime or an editor) starts it as a child process and
speaks JSON-RPC 2.0 with it over standard input and output. Each tool is one
operation of the Kivo HTTP API, made with the user's own credential and bound
to one organization; writes and destructive operations are offered only when
the command line allows them.

kivo-mcp é um servidor do Model Context Protocol para a plataforma de
hospedagem Kivo. Um host MCP (um runtime de agentes ou um editor) o inicia
como processo filho e fala JSON-RPC 2.0 com ele pela entrada e saída padrão.
Cada ferramenta é uma operação da API HTTP da Kivo, feita com a credencial do
próprio usuário e presa a uma organização; escritas e operações destrutivas só
são oferecidas quando a linha de comando as libera.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
