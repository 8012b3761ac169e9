# The two dependencies, from the Debian sources that scripts/setup puts under build/deps.

# JSON for Modern C++: a folder that holds only the library's own headers.
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QDQEL_DEPS}/include)

# tinyxml2: its one source file, compiled for Windows.
add_library(tinyxml2 STATIC ${QDQEL_DEPS}/tinyxml2/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${QDQEL_DEPS}/tinyxml2)
target_compile_options(tinyxml2 PRIVATE -w)
set_property(GLOBAL APPEND PROPERTY QDQEL_PRODUCT_LIBRARIES tinyxml2)
