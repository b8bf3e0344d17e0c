# The layer contract as tests, so the suite fails on an include that goes up or into another
# folder's private headers, on a compile command with the top of the tree on its include path,
# and on a header outside its layer's include/ or src/ folder.
find_program(LV_PYTHON3 NAMES python3)
if(NOT LV_BUILD_TESTS OR NOT LV_PYTHON3)
  return()
endif()
add_test(NAME LayerContract.IncludesGoDownAndStayPublic
  COMMAND ${LV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/layer-check.py
          --source-dir ${PROJECT_SOURCE_DIR} --compile-db ${PROJECT_BINARY_DIR}/compile_commands.json)
add_test(NAME LayerContract.CheckRefusesEveryKindOfViolation
  COMMAND ${LV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/tests/layer_check_test.py)
find_program(LV_GIT NAMES git)
if(LV_GIT AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_test(NAME LayerContract.HeadersSitInIncludeOrSrc
    COMMAND ${LV_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/layer-layout.py --check
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endif()
set_tests_properties(LayerContract.IncludesGoDownAndStayPublic
  LayerContract.CheckRefusesEveryKindOfViolation PROPERTIES LABELS layer_contract)
