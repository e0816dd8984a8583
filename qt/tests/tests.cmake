# The plug-in as Qt programs meet it, for the Qt of this folder: a test
# program of our own on QImageReader and QImageWriter with no display, Qt
# finding the plug-in in the build through QT_PLUGIN_PATH.
find_package(GTest REQUIRED)

set(kt9_qt_tests kt9_qt${kt9_qt_version}_tests)
add_executable(${kt9_qt_tests} ${kt9_qt_source}/tests/image_io_test.cpp)
target_link_libraries(${kt9_qt_tests} PRIVATE kt9::kt9 Qt${kt9_qt_version}::Gui GTest::gtest kt9_options)
target_compile_definitions(${kt9_qt_tests} PRIVATE KT9_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
add_dependencies(${kt9_qt_tests} ${kt9_qt_plugin})

set(kt9_qt_environment QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=${KT9_QT_PLUGIN_PATH})
add_test(NAME Qt${kt9_qt_version}.ImageReaderWriter COMMAND ${kt9_qt_tests})
set_tests_properties(Qt${kt9_qt_version}.ImageReaderWriter PROPERTIES ENVIRONMENT "${kt9_qt_environment}")
