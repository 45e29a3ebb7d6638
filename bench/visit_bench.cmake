# bench/visit_bench: 200 visits of the built VPH on pipes; prints the start-up
# latency to the title line and the processor time of a Gods purchase.
add_executable(visit_bench ${CMAKE_CURRENT_SOURCE_DIR}/visit_bench.cpp)
target_include_directories(visit_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_compile_definitions(visit_bench PRIVATE VPH_PROGRAM="$<TARGET_FILE:VPH>"
                                               MINIMAL_DOOR="$<TARGET_FILE:minimal_door>"
                                               SALE_REFERENCE="$<TARGET_FILE:sale_reference>")
add_dependencies(visit_bench VPH minimal_door sale_reference)
