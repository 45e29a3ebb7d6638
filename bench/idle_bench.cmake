# bench/idle_bench: N idle VPH doors at the booth menu beside N minimal doors
# (minimal_door, linked statically), and a digit's cost during the picks.
add_executable(minimal_door ${CMAKE_CURRENT_SOURCE_DIR}/minimal_door.cpp)
target_link_options(minimal_door PRIVATE -static)
add_executable(idle_bench ${CMAKE_CURRENT_SOURCE_DIR}/idle_bench.cpp)
target_include_directories(idle_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/fakes)
target_compile_definitions(idle_bench PRIVATE VPH_PROGRAM="$<TARGET_FILE:VPH>"
                                              MINIMAL_DOOR="$<TARGET_FILE:minimal_door>")
add_dependencies(idle_bench VPH minimal_door)
