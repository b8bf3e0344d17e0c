# lv_add_fuzz_replay(NAME SOURCE file LIBS ...): a test program that runs the fuzz target in
# SOURCE over fuzz/seeds/NAME and fuzz/regressions/NAME without the fuzzing engine.
function(lv_add_fuzz_replay name)
  cmake_parse_arguments(R "" "SOURCE" "LIBS" ${ARGN})
  set(exe fuzz_replay_${name})
  add_executable(${exe} ${R_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  target_compile_definitions(${exe} PRIVATE
    LV_REPLAY_SEEDS="${PROJECT_SOURCE_DIR}/fuzz/seeds/${name}"
    LV_REPLAY_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions/${name}")
  target_link_libraries(${exe} PRIVATE ${R_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  lv_link_internals(${exe})
  gtest_discover_tests(${exe} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS fuzz_replay TIMEOUT 600)
endfunction()
