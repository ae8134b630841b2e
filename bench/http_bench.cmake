# The loopback server of this benchmark is cpp-httplib, which Debian ships as a
# compiled library.
find_library(KIVO_CPP_HTTPLIB cpp-httplib REQUIRED)
target_link_libraries(${nome} PRIVATE ${KIVO_CPP_HTTPLIB} OpenSSL::SSL CURL::libcurl)
