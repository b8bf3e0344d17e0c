# Frame assembly: the demuxer and parsers over 64 MB private-format streams of small records and
# of 1080p camera-size frames, beside memcpy.
if(TARGET player AND TARGET lvmedia)
  add_executable(lv_bench_player_parse ${CMAKE_CURRENT_LIST_DIR}/PlayerParseBench.cpp)
  target_link_libraries(lv_bench_player_parse PRIVATE player lvmedia benchmark::benchmark)
endif()
