# Tests of the Linux devices and the renderer. The device tests run the
# real code on pseudo-terminals, FIFOs and temporary directories the tests
# make; the rendering through a real terminal runs a small driver program
# under tmux and reads the screen back with capture-pane.

add_executable(linux_channel_tests
  cp437_test.cpp
  linux_clock_test.cpp
  linux_command_test.cpp
  linux_cursor_reply_test.cpp
  linux_devices_test.cpp
  linux_mark_decoder_test.cpp
  linux_point_device_test.cpp
  linux_serial_port_test.cpp
  renderer_test.cpp
  test_pty.cpp
)
target_link_libraries(linux_channel_tests PRIVATE tp_linux_devices tp_warnings GTest::gtest_main)
gtest_discover_tests(linux_channel_tests DISCOVERY_TIMEOUT 60)
