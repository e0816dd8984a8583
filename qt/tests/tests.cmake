# The plug-in as Qt programs meet it, for the Qt of this folder: a test
# program of our own on QImageReader and QImageWriter with no display, Qt
# finding the plug-in in the build through QT_PLUGIN_PATH.
find_package(GTest REQUIRED)

set(kt9_qt_tests kt9_qt${kt9_qt_version}_tests)
add_executable(${kt9_qt_tests} ${kt9_qt_source}/tests/image_io_test.cpp)
target_link_libraries(${kt9_qt_tests} PRIVATE kt9::kt9 kt9::convert Qt${kt9_qt_version}::Gui GTest::gtest kt9_options)
target_compile_definitions(${kt9_qt_tests} PRIVATE KT9_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples"
  KT9_MIME_XML="${PROJECT_SOURCE_DIR}/pixbuf/kt9-mime.xml")
add_dependencies(${kt9_qt_tests} ${kt9_qt_plugin})

set(kt9_qt_environment QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=${KT9_QT_PLUGIN_PATH})
if(KT9_SANITIZE)
  list(APPEND kt9_qt_environment LSAN_OPTIONS=suppressions=${kt9_qt_source}/tests/lsan.supp)
endif()
add_test(NAME Qt${kt9_qt_version}.ImageReaderWriter COMMAND ${kt9_qt_tests})
set_tests_properties(Qt${kt9_qt_version}.ImageReaderWriter PROPERTIES ENVIRONMENT "${kt9_qt_environment}")

# A program that only reads loads none of the conversion's libraries: the
# plug-in needs neither libvips nor libimagequant.
add_test(NAME Qt${kt9_qt_version}.ReadingLoadsNoConversion
  COMMAND sh -c "readelf -d \"$0\" | grep NEEDED && ! readelf -d \"$0\" | grep -E 'lib(vips|imagequant)'"
    $<TARGET_FILE:${kt9_qt_plugin}>)

# The sanitized build's plug-in is tested where it is built; the install from
# the plain build. Alone: other tests install the same build tree, whose
# manifest they share.
if(NOT KT9_SANITIZE)
  add_test(NAME Qt${kt9_qt_version}.Installed
    COMMAND ${kt9_qt_source}/tests/install_test.sh ${PROJECT_BINARY_DIR} ${kt9_qt_plugins} $<TARGET_FILE:${kt9_qt_tests}>)
  set_tests_properties(Qt${kt9_qt_version}.Installed PROPERTIES RUN_SERIAL TRUE)
endif()

# Gwenview is a Qt 5 program: its test is the Qt 5 plug-in's. The screenshot
# is checked by the loader module's picture check, where it is built. A
# sanitized plug-in needs its runtime preloaded into Gwenview, under which
# Gwenview lists no file and shows nothing: Gwenview runs the plain build.
if(kt9_qt_version EQUAL 5 AND TARGET kt9_picture_check AND NOT KT9_SANITIZE)
  add_test(NAME Qt5.GwenviewUnderXvfb
    COMMAND ${kt9_qt_source}/tests/gwenview_test.sh ${KT9_QT_PLUGIN_PATH} ${PROJECT_SOURCE_DIR}/pixbuf/kt9-mime.xml
      $<TARGET_FILE:kt9_picture_check> ${PROJECT_SOURCE_DIR}/samples/picture.kt9 ${CMAKE_CURRENT_BINARY_DIR}/gwenview.png)
  set_tests_properties(Qt5.GwenviewUnderXvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# KDE's image thumbnailer, through which Dolphin's and Plasma's previews are
# made, called in a program of ours as KDE's thumbnail worker calls it, where
# KIO's development files (libkf5kio-dev) are found: KDE's frameworks are Qt 5's.
if(kt9_qt_version EQUAL 5)
  find_package(KF5KIO QUIET)
endif()
if(KF5KIO_FOUND)
  add_executable(kt9_kde_thumbnail_check ${kt9_qt_source}/tests/kde_thumbnail_check.cpp)
  target_link_libraries(kt9_kde_thumbnail_check PRIVATE kt9::kt9 KF5::KIOWidgets Qt5::Gui kt9_options)
  # The thumbnailer's interface is the one KIO marks as old; it is the one Debian 12's calls.
  target_compile_definitions(kt9_kde_thumbnail_check PRIVATE KIOWIDGETS_NO_DEPRECATED_WARNINGS)
  add_dependencies(kt9_kde_thumbnail_check ${kt9_qt_plugin})
  add_test(NAME Qt5.KdeImageThumbnailer
    COMMAND kt9_kde_thumbnail_check ${kt9_qt_plugins_folder}/kf5/thumbcreator/imagethumbnail.so
      ${PROJECT_SOURCE_DIR}/samples/picture.kt9 128)
  set_tests_properties(Qt5.KdeImageThumbnailer PROPERTIES ENVIRONMENT "${kt9_qt_environment}" SKIP_RETURN_CODE 77)
endif()
