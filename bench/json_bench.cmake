# The reference parsers the JSON benchmark compares against.
find_package(simdjson REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(${nome} PRIVATE simdjson::simdjson nlohmann_json::nlohmann_json)
