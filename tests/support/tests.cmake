# Tests of the test-support library, included from tests/CMakeLists.txt.
# A test process that ctest's timeout kills: what it made, left for the
# clean-up test to look for.
add_executable(tp_test_support_victim ${CMAKE_CURRENT_LIST_DIR}/victim_main.cpp)
target_link_libraries(tp_test_support_victim PRIVATE tp_test_support tp_warnings)
set_target_properties(tp_test_support_victim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/support)

add_executable(test_support_tests ${CMAKE_CURRENT_LIST_DIR}/support_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cleanup_test.cpp)
target_compile_definitions(test_support_tests PRIVATE
  TP_SUPPORT_VICTIM="$<TARGET_FILE:tp_test_support_victim>")
target_link_libraries(test_support_tests PRIVATE tp_test_support tp_warnings GTest::gtest_main)
add_dependencies(test_support_tests tp_test_support_victim)
gtest_discover_tests(test_support_tests NO_PRETTY_VALUES)
