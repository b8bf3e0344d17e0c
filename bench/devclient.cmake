# The device client receiving live data from many simulated devices at once.
if(TARGET devclient AND TARGET lv_simprocess AND TARGET lvmedia)
  add_executable(lv_bench_devclient ${CMAKE_CURRENT_LIST_DIR}/DevClientBench.cpp)
  target_link_libraries(lv_bench_devclient PRIVATE devclient lv_simprocess lvmedia PkgConfig::LIBAVUTIL
                        benchmark::benchmark)
endif()
