# Benchmarks of the protocol layer: framing of live data and building a request.
if(TARGET protocol)
  add_executable(lv_bench_protocol ${CMAKE_CURRENT_LIST_DIR}/ProtocolBench.cpp)
  target_link_libraries(lv_bench_protocol PRIVATE protocol benchmark::benchmark)
endif()
