# The simulator's stream source: test picture, encoder and writer per frame, at the sizes and
# codecs lvsim serves, beside the picture alone.
if(TARGET lvmedia)
  add_executable(lv_bench_media_source ${CMAKE_CURRENT_LIST_DIR}/MediaSourceBench.cpp)
  target_link_libraries(lv_bench_media_source PRIVATE lvmedia benchmark::benchmark)
endif()
