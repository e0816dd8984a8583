# The loader and the desktop files on the real programs. A loaders cache made
# by gdk-pixbuf-query-loaders in the build folder registers the module for all
# of them (GDK_PIXBUF_MODULE_FILE), and a MIME database there the type
# (XDG_DATA_DIRS before the system's): gdk-pixbuf picks a file's module by its
# MIME type. A check whose program is not installed exits 77 and is reported
# as skipped.
find_package(GTest REQUIRED)

add_executable(kt9_pixbuf_tests pixbuf_test.cpp)
target_link_libraries(kt9_pixbuf_tests PRIVATE kt9::kt9 PkgConfig::GDK_PIXBUF GTest::gtest_main kt9_options)
target_compile_definitions(kt9_pixbuf_tests PRIVATE KT9_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")

# The ways of turning indices into RGB, each on this processor.
add_executable(kt9_pixbuf_rows_tests rgb_rows_test.cpp)
target_link_libraries(kt9_pixbuf_rows_tests PRIVATE kt9::kt9 GTest::gtest_main kt9_options)
add_test(NAME Pixbuf.RgbRows COMMAND kt9_pixbuf_rows_tests)

add_executable(kt9_picture_check picture_check.cpp)
target_link_libraries(kt9_picture_check PRIVATE kt9::kt9 PkgConfig::GDK_PIXBUF kt9_options)

add_executable(kt9_hostile_files hostile_files.cpp)
target_link_libraries(kt9_hostile_files PRIVATE kt9::kt9 kt9_options)

set(kt9_loaders_cache ${CMAKE_CURRENT_BINARY_DIR}/loaders.cache)
set(kt9_desktop_data ${CMAKE_CURRENT_BINARY_DIR}/desktop-data)
set(kt9_module_environment GDK_PIXBUF_MODULE_FILE=${kt9_loaders_cache}
  XDG_DATA_HOME=${kt9_desktop_data} XDG_DATA_DIRS=${kt9_desktop_data}:/usr/local/share:/usr/share)
set(kt9_desktop_test ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.sh)
set(kt9_picture ${PROJECT_SOURCE_DIR}/samples/picture.kt9)
# A sanitized module needs its runtime loaded before the programs' own
# libraries: gcc's shared AddressSanitizer runtime is preloaded into them.
set(kt9_desktop_environment ${kt9_module_environment}
  KT9_QUERY_LOADERS=${KT9_GDK_PIXBUF_QUERY_LOADERS} KT9_SYSTEM_MODULES=${KT9_GDK_PIXBUF_MODULEDIR})
if(KT9_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE kt9_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND kt9_desktop_environment KT9_PRELOAD=${kt9_asan_runtime} ASAN_OPTIONS=detect_leaks=0)
endif()

add_test(NAME Pixbuf.RegisterLoader
  COMMAND ${kt9_desktop_test} register ${kt9_loaders_cache} $<TARGET_FILE:pixbufloader-kt9> ${kt9_desktop_data}
    ${CMAKE_CURRENT_SOURCE_DIR}/kt9-mime.xml)
set_tests_properties(Pixbuf.RegisterLoader PROPERTIES FIXTURES_SETUP kt9_loaders_cache
  ENVIRONMENT "${kt9_desktop_environment}" SKIP_RETURN_CODE 77)

# One CTest test for the whole program, so that it gets the environment.
add_test(NAME Pixbuf.LoaderInProcess COMMAND kt9_pixbuf_tests)
set_tests_properties(Pixbuf.LoaderInProcess PROPERTIES FIXTURES_REQUIRED kt9_loaders_cache
  ENVIRONMENT "${kt9_module_environment}")

add_test(NAME Pixbuf.Thumbnailer
  COMMAND ${kt9_desktop_test} thumbnail ${kt9_loaders_cache} $<TARGET_FILE:kt9_picture_check> ${kt9_picture}
    ${CMAKE_CURRENT_SOURCE_DIR}/kt9.thumbnailer)
add_test(NAME Pixbuf.ViewerUnderXvfb
  COMMAND ${kt9_desktop_test} viewer ${kt9_loaders_cache} $<TARGET_FILE:kt9_picture_check> ${kt9_picture}
    ${CMAKE_CURRENT_BINARY_DIR}/viewer.png)
set_tests_properties(Pixbuf.Thumbnailer Pixbuf.ViewerUnderXvfb PROPERTIES FIXTURES_REQUIRED kt9_loaders_cache
  ENVIRONMENT "${kt9_desktop_environment}" SKIP_RETURN_CODE 77 TIMEOUT 120)

add_test(NAME Pixbuf.FileMagic COMMAND ${kt9_desktop_test} magic ${CMAKE_CURRENT_SOURCE_DIR}/kt9.magic ${PROJECT_SOURCE_DIR}/samples)
add_test(NAME Pixbuf.XdgMimeType COMMAND ${kt9_desktop_test} mime ${CMAKE_CURRENT_SOURCE_DIR}/kt9-mime.xml ${kt9_picture})
set_tests_properties(Pixbuf.FileMagic Pixbuf.XdgMimeType PROPERTIES SKIP_RETURN_CODE 77)

# The thumbnailer's memory on pictures of tens of millions of pixels is the
# plain build's figure; the sanitized build takes half a minute over them,
# and its module meets the same reduction in the tests in process.
if(NOT KT9_SANITIZE)
  add_test(NAME Pixbuf.ThumbnailerOnHostileFiles
    COMMAND ${kt9_desktop_test} hostile ${kt9_loaders_cache} $<TARGET_FILE:kt9_picture_check>
      $<TARGET_FILE:kt9_hostile_files>)
  set_tests_properties(Pixbuf.ThumbnailerOnHostileFiles PROPERTIES FIXTURES_REQUIRED kt9_loaders_cache
    ENVIRONMENT "${kt9_desktop_environment}" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# The sanitized build's module needs the sanitizer runtime that the installed
# programs do not load first: the install is tested from the plain build.
if(NOT KT9_SANITIZE)
  add_test(NAME Pixbuf.InstallAndRegister
    COMMAND ${kt9_desktop_test} install ${PROJECT_BINARY_DIR} $<TARGET_FILE:kt9_picture_check> ${kt9_picture})
  set_tests_properties(Pixbuf.InstallAndRegister PROPERTIES ENVIRONMENT "${kt9_desktop_environment}" SKIP_RETURN_CODE 77)
endif()
