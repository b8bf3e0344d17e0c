# Colour conversion and H.264 decode-and-convert of the player, side by side with libswscale
# and libavcodec alone. The test pictures and stream come from the tests' media helper.
add_executable(lv_bench_player_render ${CMAKE_CURRENT_LIST_DIR}/player_render_bench.cpp)
target_link_libraries(lv_bench_player_render PRIVATE
  player lv_testmedia PkgConfig::LIBAVCODEC PkgConfig::LIBAVUTIL PkgConfig::LIBSWSCALE OpenSSL::Crypto
  benchmark::benchmark Threads::Threads)
