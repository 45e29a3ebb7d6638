# bench/buyers_bench: N buyers pressing G at once on one installation, beside
# N copies of sale_reference (the sale's writes and flushes, no lock, static).
add_executable(sale_reference ${CMAKE_CURRENT_SOURCE_DIR}/sale_reference.cpp)
target_link_options(sale_reference PRIVATE -static)
add_executable(buyers_bench ${CMAKE_CURRENT_SOURCE_DIR}/buyers_bench.cpp)
target_include_directories(buyers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_compile_definitions(buyers_bench PRIVATE VPH_PROGRAM="$<TARGET_FILE:VPH>"
                                                SALE_REFERENCE="$<TARGET_FILE:sale_reference>")
add_dependencies(buyers_bench VPH sale_reference)
