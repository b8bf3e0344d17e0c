# Resident memory of the whole player on a 2160p H.265 stream fed in real time.
if(TARGET player AND TARGET lvmedia)
  add_executable(lv_bench_player_memory ${CMAKE_CURRENT_LIST_DIR}/PlayerMemoryBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BenchStreams.cpp)
  target_link_libraries(lv_bench_player_memory PRIVATE player lvmedia PkgConfig::LIBAVCODEC
                        PkgConfig::LIBAVUTIL benchmark::benchmark Threads::Threads)
endif()
