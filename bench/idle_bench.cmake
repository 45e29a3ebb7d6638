# bench/idle_bench: a small door on the layer (the whole-program tests' door
# probe, built here too, since the benchmarks build without the tests) waits
# at a prompt; the benchmark prints its processor share and key latency.
add_executable(idle_bench_probe ${PROJECT_SOURCE_DIR}/tests/doorlayer/door_probe.cpp)
target_include_directories(idle_bench_probe PRIVATE ${PROJECT_SOURCE_DIR}/doorlayer/src)
target_link_libraries(idle_bench_probe PRIVATE doorlayer)
add_executable(idle_bench ${CMAKE_CURRENT_SOURCE_DIR}/idle_bench.cpp)
target_include_directories(idle_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_compile_definitions(idle_bench PRIVATE IDLE_BENCH_PROBE="$<TARGET_FILE:idle_bench_probe>")
target_link_libraries(idle_bench PRIVATE util)
add_dependencies(idle_bench idle_bench_probe)
