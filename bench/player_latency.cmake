# Arrival-to-picture delay of the whole player with frames fed in real time: a fast source
# clock, a stall and low latency, beside the unbounded pacing.
if(TARGET player AND TARGET lvmedia)
  add_executable(lv_bench_player_latency ${CMAKE_CURRENT_LIST_DIR}/PlayerLatencyBench.cpp)
  target_link_libraries(lv_bench_player_latency PRIVATE player lvmedia benchmark::benchmark
                        Threads::Threads)
endif()
