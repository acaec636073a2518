# Included by the top level once testing is enabled.
# The demo starts with its control window beside the main window, shows the hub's plug-in in
# the frame trace, renders both windows to a picture and quits; it exits non-zero otherwise.
add_test(NAME demo_screenshot
         COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                 HIDIAP_DEMO_SCREENSHOT=${CMAKE_BINARY_DIR}/tools/demo/demo_screenshot.png
                 HIDIAP_DEMO_SCREENSHOT_MS=2500 $<TARGET_FILE:hidiap-demo>)
set_tests_properties(demo_screenshot PROPERTIES LABELS demo TIMEOUT 60)

# A whole update in the demo: it completes, and the trace shows what the hub did and no
# report lost to a queue nobody reads.
add_test(NAME demo_update_trace
         COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                 HIDIAP_DEMO_SCREENSHOT=${CMAKE_BINARY_DIR}/tools/demo/demo_update.png
                 HIDIAP_DEMO_SCREENSHOT_UPDATE=1 HIDIAP_DEMO_SCREENSHOT_MS=3000
                 $<TARGET_FILE:hidiap-demo>)
set_tests_properties(demo_update_trace PROPERTIES LABELS demo TIMEOUT 60)
add_dependencies(test_programs hidiap-demo)

# The control window beside a real update: the trace follows, the version box is current.
add_executable(test_demo_control ${CMAKE_CURRENT_LIST_DIR}/ControlWindowTest.cpp)
target_link_libraries(test_demo_control PRIVATE demo_control test_support)
add_dependencies(test_programs test_demo_control)
gtest_discover_tests(test_demo_control TEST_PREFIX "demo." DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS demo TIMEOUT 120)

# Where the two windows go, for screens of every shape.
add_executable(test_demo_layout ${CMAKE_CURRENT_LIST_DIR}/PlacementTest.cpp)
target_link_libraries(test_demo_layout PRIVATE demo_layout GTest::gtest_main)
add_dependencies(test_programs test_demo_layout)
gtest_discover_tests(test_demo_layout TEST_PREFIX "demo." DISCOVERY_MODE PRE_TEST)

# The demo on a display server (Xvfb) at the screen sizes of common laptops and desktops: both
# windows lie inside the screen as the X server has them (xdotool), and the demo's own check
# agrees. Leaves a picture of the whole screen for each size.
foreach(size 1280x800 1366x768 1920x1080)
    add_test(NAME demo_screen_${size}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb ${size}
                     ${CMAKE_CURRENT_LIST_DIR}/check-screen $<TARGET_FILE:hidiap-demo> ${size}
                     ${CMAKE_BINARY_DIR}/tools/demo/demo_screen_${size}.png)
    set_tests_properties(demo_screen_${size} PROPERTIES LABELS "demo;xvfb" TIMEOUT 90)
endforeach()

# The control window's access check box against the real window: the hub refused, then given
# access with a "change" event.
add_executable(test_demo_access ${CMAKE_CURRENT_LIST_DIR}/AccessTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControlWindow.cpp ${CMAKE_CURRENT_LIST_DIR}/DrainingBackend.cpp)
target_include_directories(test_demo_access PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_demo_access PRIVATE test_support hidiap_ui emuhub)
add_dependencies(test_programs test_demo_access)
gtest_discover_tests(test_demo_access TEST_PREFIX "demo." DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
