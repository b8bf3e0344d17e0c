# lvbridge's frame hand-over to its pipelines: heap allocations per frame, lvsim on loopback.
if(TARGET devclient AND TARGET player AND TARGET lv_testsupport AND
   EXISTS ${PROJECT_SOURCE_DIR}/tools/lvbridge/DeviceStream.cpp AND NOT LV_SANITIZE)
  add_executable(lv_bench_lvbridge_push ${CMAKE_CURRENT_LIST_DIR}/LvbridgePushBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp
    ${PROJECT_SOURCE_DIR}/tools/lvbridge/DeviceStream.cpp
    ${PROJECT_SOURCE_DIR}/tools/lvbridge/DeviceStreamConsumers.cpp
    ${PROJECT_SOURCE_DIR}/tools/lvbridge/StreamAudio.cpp
    ${PROJECT_SOURCE_DIR}/tools/lvbridge/StreamFactory.cpp
    ${PROJECT_SOURCE_DIR}/tools/lvbridge/BridgeLog.cpp)
  target_include_directories(lv_bench_lvbridge_push PRIVATE ${PROJECT_SOURCE_DIR}/tools/lvbridge)
  target_link_libraries(lv_bench_lvbridge_push PRIVATE devclient player lv_testsupport
    PkgConfig::GST_RTSP_SERVER PkgConfig::GST_APP Threads::Threads)
endif()
