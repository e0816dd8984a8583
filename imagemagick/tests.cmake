# The coder in ImageMagick's own programs, those of the MagickCore built
# against. The test program sets their environment: the build tree's module
# found first, then MagickCore's own coders (the variable replaces the folders
# searched), and the magic entry from a configuration folder of the build
# tree. Nothing under /usr or /etc is touched.
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
include(GoogleTest)

set(kt9_magick_bin ${kt9_magick_prefix}/bin)
find_program(KT9_MAGICK_CONVERT NAMES convert-im6.q16 convert PATHS ${kt9_magick_bin} NO_DEFAULT_PATH)
find_program(KT9_MAGICK_IDENTIFY NAMES identify-im6.q16 identify PATHS ${kt9_magick_bin} NO_DEFAULT_PATH)
find_program(KT9_MAGICK_MOGRIFY NAMES mogrify-im6.q16 mogrify PATHS ${kt9_magick_bin} NO_DEFAULT_PATH)
if(NOT KT9_MAGICK_CONVERT OR NOT KT9_MAGICK_IDENTIFY OR NOT KT9_MAGICK_MOGRIFY)
  message(STATUS "ImageMagick's programs are not in ${kt9_magick_bin}: the coder is not tested")
  return()
endif()


# A sanitized module needs its runtime loaded before the programs' own
# libraries: gcc's shared AddressSanitizer runtime is preloaded into them,
# and ImageMagick's own leaks at exit are not ours to report.
set(kt9_magick_preload "")
if(KT9_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE kt9_magick_preload OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

add_executable(kt9_magick_tests magick_test.cpp)
target_link_libraries(kt9_magick_tests PRIVATE kt9::kt9 kt9_test_support kt9_test_png GTest::gtest_main kt9_options)
target_compile_definitions(kt9_magick_tests PRIVATE
  KT9_MAGICK_CONVERT="${KT9_MAGICK_CONVERT}"
  KT9_MAGICK_IDENTIFY="${KT9_MAGICK_IDENTIFY}"
  KT9_MAGICK_MOGRIFY="${KT9_MAGICK_MOGRIFY}"
  KT9_MAGICK_CODER_MODULE_PATH="${kt9_magick_build_coders}:${kt9_magick_coders}"
  KT9_MAGICK_CONFIGURE_PATH="${kt9_magick_config}"
  KT9_MAGICK_PRELOAD="${kt9_magick_preload}"
  KT9_SANITIZED=$<BOOL:${KT9_SANITIZE}>
  KT9CONV_PATH="$<TARGET_FILE:kt9conv>"
  KT9SAMPLES_PATH="$<TARGET_FILE:kt9samples>"
  KT9_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
add_dependencies(kt9_magick_tests kt9_magick kt9conv kt9samples)
gtest_discover_tests(kt9_magick_tests DISCOVERY_TIMEOUT 60)

# The sanitized build's module needs the sanitizer runtime that the installed
# programs do not load: the install is tested from the plain build. Alone:
# other tests install the same build tree, whose manifest they share.
if(NOT KT9_SANITIZE)
  add_test(NAME Magick.InstallAndRegister
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/register_test.sh ${PROJECT_BINARY_DIR} ${KT9_MAGICK_IDENTIFY}
      ${kt9_magick_coders} ${PROJECT_SOURCE_DIR}/samples/picture.kt9)
  set_tests_properties(Magick.InstallAndRegister PROPERTIES RUN_SERIAL TRUE)
endif()

# Python's Wand, where Debian's python3-wand is installed for Debian's python3.
set(kt9_magick_python /usr/bin/python3)
if(EXISTS ${kt9_magick_python})
  execute_process(COMMAND ${kt9_magick_python} -c "import wand.image, PIL"
    RESULT_VARIABLE kt9_magick_no_wand OUTPUT_QUIET ERROR_QUIET)
  if(kt9_magick_no_wand EQUAL 0)
    add_test(NAME Magick.Wand
      COMMAND ${kt9_magick_python} ${CMAKE_CURRENT_SOURCE_DIR}/wand_test.py $<TARGET_FILE:kt9conv> ${PROJECT_SOURCE_DIR}/samples)
    set(kt9_magick_wand_environment
      MAGICK_CODER_MODULE_PATH=${kt9_magick_build_coders}:${kt9_magick_coders}
      MAGICK_CONFIGURE_PATH=${kt9_magick_config})
    if(KT9_SANITIZE)
      list(APPEND kt9_magick_wand_environment LD_PRELOAD=${kt9_magick_preload} ASAN_OPTIONS=detect_leaks=0)
    endif()
    set_tests_properties(Magick.Wand PROPERTIES ENVIRONMENT "${kt9_magick_wand_environment}")
  else()
    message(STATUS "Python's Wand is not installed: the coder is not tested through it")
  endif()
endif()
