# Event's timed wait as the library's threads use it, with the steady clock and with a test
# clock installed.
add_executable(lv_bench_platform_event ${CMAKE_CURRENT_LIST_DIR}/PlatformEventBench.cpp)
target_link_libraries(lv_bench_platform_event PRIVATE platform benchmark::benchmark Threads::Threads)
