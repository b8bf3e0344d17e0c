# Decoding through the frame pipeline's back half (registry, libavcodec with its planes handed
# over) beside libavcodec's decode alone, with one and with four frame threads.
if(TARGET player)
  add_executable(lv_bench_player_decode ${CMAKE_CURRENT_LIST_DIR}/PlayerDecodeBench.cpp)
  target_link_libraries(lv_bench_player_decode PRIVATE
    player lv_testmedia PkgConfig::LIBAVCODEC PkgConfig::LIBAVUTIL PkgConfig::LIBSWSCALE OpenSSL::Crypto
    benchmark::benchmark Threads::Threads)
endif()
