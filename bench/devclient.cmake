# The device client against the simulator: start time, one fast link, many devices.
if(TARGET devclient AND TARGET lv_testsupport)
  add_executable(lv_bench_devclient ${CMAKE_CURRENT_LIST_DIR}/DevClientBench.cpp)
  target_link_libraries(lv_bench_devclient PRIVATE devclient lv_testsupport PkgConfig::LIBAVUTIL
                        benchmark::benchmark)
endif()
