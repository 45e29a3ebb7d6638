# bench/callers_bench: 500 callers connecting at once to `hostgame serve`,
# beside a reference server with a backlog of 512.
add_executable(callers_bench ${CMAKE_CURRENT_SOURCE_DIR}/callers_bench.cpp)
target_include_directories(callers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_compile_definitions(callers_bench PRIVATE VPH_PROGRAM="$<TARGET_FILE:VPH>"
                                                 HOSTGAME_PROGRAM="$<TARGET_FILE:hostgame>")
add_dependencies(callers_bench VPH hostgame)
