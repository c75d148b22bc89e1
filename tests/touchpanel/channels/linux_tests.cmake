# Tests of the Linux devices and the renderer. The device tests run the
# real code on pseudo-terminals, FIFOs and temporary directories the tests
# make; the rendering through a real terminal runs a small driver program
# under tmux and reads the screen back with capture-pane.

add_executable(tmux_console_driver tmux_console_driver.cpp)
target_link_libraries(tmux_console_driver PRIVATE tp_linux_devices tp_warnings)
set_target_properties(tmux_console_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

add_executable(linux_channel_tests
  cp437_test.cpp
  linux_clock_test.cpp
  linux_command_test.cpp
  linux_console_tmux_test.cpp
  linux_console_writes_test.cpp
  linux_cursor_reply_test.cpp
  linux_devices_test.cpp
  linux_error_output_test.cpp
  linux_mark_decoder_test.cpp
  linux_point_device_test.cpp
  linux_serial_port_test.cpp
  linux_stack_test.cpp
  renderer_test.cpp
  test_pty.cpp
)
target_compile_definitions(linux_channel_tests PRIVATE TP_CONSOLE_DRIVER="$<TARGET_FILE:tmux_console_driver>")
add_dependencies(linux_channel_tests tmux_console_driver)
# The scripted system calls of the write tests (tests/common/).
target_include_directories(linux_channel_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(linux_channel_tests PRIVATE tp_linux_devices tp_test_support tp_warnings GTest::gtest_main)
gtest_discover_tests(linux_channel_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

# The journal's ids against the package's catalog and the fault table.
add_executable(linux_journal_tests linux_journal_test.cpp)
target_compile_definitions(linux_journal_tests PRIVATE TP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(linux_journal_tests PRIVATE tp_logic tp_linux_devices tp_test_support tp_warnings
  GTest::gtest_main)
gtest_discover_tests(linux_journal_tests NO_PRETTY_VALUES)
