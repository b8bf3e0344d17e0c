# The whole frame pipeline (parse, decode, scaled conversion) against libavcodec's decode alone:
# 1080p H.264 and 2160p H.265. Streams are encoded at start-up.
if(TARGET player AND TARGET lvmedia)
  add_executable(lv_bench_player_pipeline ${CMAKE_CURRENT_LIST_DIR}/PlayerPipelineBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BenchStreams.cpp)
  target_link_libraries(lv_bench_player_pipeline PRIVATE player lvmedia PkgConfig::LIBAVCODEC
                        PkgConfig::LIBAVUTIL benchmark::benchmark Threads::Threads)
endif()
