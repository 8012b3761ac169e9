# Options shared by every target, and the two functions that make libraries and test programs.

add_library(qdqel_options INTERFACE)
target_compile_definitions(qdqel_options INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX STRICT _GLIBCXX_ASSERTIONS)
target_compile_options(qdqel_options INTERFACE
    -Wall -Wextra -Werror
    -fstack-protector-strong
    # Undefined behaviour stops the program where it happens instead of going on quietly.
    -fsanitize=undefined -fsanitize-undefined-trap-on-error)
target_link_options(qdqel_options INTERFACE -static -fstack-protector-strong)

# Every library goes whole into qdqel.ocx; the list is gathered here as the folders add them.
set_property(GLOBAL PROPERTY QDQEL_PRODUCT_LIBRARIES "")

# qdqel_library(NAME SOURCES...): a static library of the product, included by path from src/.
function(qdqel_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC qdqel_options)
    set_property(GLOBAL APPEND PROPERTY QDQEL_PRODUCT_LIBRARIES ${name})
endfunction()

# qdqel_test(NAME LABEL label SOURCES ... LIBS ...): a GoogleTest program run by CTest under Wine.
function(qdqel_test name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main qdqel_options)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600
        WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endfunction()
