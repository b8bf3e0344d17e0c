add_compile_options(-Wall -Wextra)
if(LV_WERROR)
  add_compile_options(-Werror)
endif()

if(LV_SANITIZE)
  string(REPLACE "," ";" _lv_sanitizers "${LV_SANITIZE}")
  foreach(_s ${_lv_sanitizers})
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Tests scale their memory and time limits by the sanitizer in use (testsupport/Sanitizer.h).
  if("thread" IN_LIST _lv_sanitizers)
    add_compile_definitions(LV_SANITIZE_THREAD=1)
  endif()
  if("address" IN_LIST _lv_sanitizers)
    add_compile_definitions(LV_SANITIZE_ADDRESS=1)
  endif()
endif()

# Adds a GoogleTest executable for a layer and registers its cases with CTest.
function(lv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests name their own folder's internals by path ("player/src/..."), and no one else's.
  lv_link_internals(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LV_BINARY_DIR=${PROJECT_BINARY_DIR}" LABELS ${name})
endfunction()
