# The viewer's sound path: an audio record decoded, queued for the output and pulled; heap
# allocations per record in steady state.
if(TARGET player AND TARGET lvmedia AND NOT LV_SANITIZE AND
   EXISTS ${PROJECT_SOURCE_DIR}/app/viewer/SampleRing.cpp)
  add_executable(lv_bench_sound_path ${CMAKE_CURRENT_LIST_DIR}/SoundPathBench.cpp
    ${PROJECT_SOURCE_DIR}/app/viewer/SampleRing.cpp ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
  target_link_libraries(lv_bench_sound_path PRIVATE player lvmedia benchmark::benchmark Threads::Threads)
endif()
