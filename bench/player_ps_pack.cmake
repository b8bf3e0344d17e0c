# The program-stream parser's pack search, fed in one-byte pieces.
if(TARGET player)
  add_executable(lv_bench_player_ps_pack ${CMAKE_CURRENT_LIST_DIR}/ProgramStreamPackBench.cpp)
  target_link_libraries(lv_bench_player_ps_pack PRIVATE player benchmark::benchmark)
endif()
