# The installed plug-in in the real GIMP, in one batch run (GIMP takes
# seconds to start, and each plug-in call a fraction of one) that every check
# then reads; each check exits 77, reported as skipped, where GIMP is not
# installed.
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
include(GoogleTest)
add_executable(kt9_gimp_tag_text_tests tests/tag_text_test.cpp tag_text.cpp)
target_include_directories(kt9_gimp_tag_text_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kt9_gimp_tag_text_tests PRIVATE kt9::kt9 GTest::gtest_main kt9_options)
gtest_discover_tests(kt9_gimp_tag_text_tests DISCOVERY_TIMEOUT 60)

# The export's choices, told beside kt9conv's own words for the same pictures.
add_executable(kt9_gimp_export_choices_tests tests/export_choices_test.cpp export_choices.cpp
  ${PROJECT_SOURCE_DIR}/tests/conv_support.cpp)
target_include_directories(kt9_gimp_export_choices_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(kt9_gimp_export_choices_tests PRIVATE kt9::convert kt9::kt9 kt9_test_support kt9_test_png
  GTest::gtest_main kt9_options)
target_compile_definitions(kt9_gimp_export_choices_tests PRIVATE KT9CONV_PATH="$<TARGET_FILE:kt9conv>")
add_dependencies(kt9_gimp_export_choices_tests kt9conv)
gtest_discover_tests(kt9_gimp_export_choices_tests DISCOVERY_TIMEOUT 60)

add_executable(kt9_gimp_check tests/gimp_check.cpp)
target_link_libraries(kt9_gimp_check PRIVATE kt9::kt9 kt9_options)
add_executable(kt9_gimp_bomb tests/make_bomb.cpp)
target_link_libraries(kt9_gimp_bomb PRIVATE kt9::kt9 kt9_options)

set(kt9_gimp_work ${CMAKE_CURRENT_BINARY_DIR}/batch)
set(kt9_samples ${PROJECT_SOURCE_DIR}/samples)
# A sanitized plug-in would report GIMP's own leaks as its failure.
set(kt9_gimp_environment ASAN_OPTIONS=detect_leaks=0)

add_test(NAME Gimp.BatchRun
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/gimp_batch.sh ${PROJECT_BINARY_DIR} ${KT9_GIMP_PLUGIN_DIR}
    ${kt9_samples} ${kt9_gimp_work} $<TARGET_FILE:kt9_gimp_bomb>)
set_tests_properties(Gimp.BatchRun PROPERTIES FIXTURES_SETUP kt9_gimp_batch
  ENVIRONMENT "${kt9_gimp_environment}" SKIP_RETURN_CODE 77 TIMEOUT 180)

# name|check|its arguments
set(kt9_gimp_checks
  "Registered|registered"
  "SamplesOpenAsLoaded|samples|${kt9_samples}"
  "OpensBySignature|image|by-signature|${kt9_samples}/picture.kt9"
  "Thumbnail|thumbnail|${kt9_samples}/picture.kt9"
  "DamagedFilesGiveTheLibrarysMessage|damaged"
  "PixelsAboveTheLibrarysLimitRefusedWithItsMessage|bomb|damaged-bomb.kt9"
  "SavedPackedLoadsEqual|made|packed|13|7|5|3|0"
  "SavedPlanarLoadsEqual|made|planar|16|5|16|4|1"
  "SavedAtAChosenDepthLoadsEqual|made|deep|9|4|2|8|0"
  "TagsGiven|tags|given|AUTH=6d65005c|NOTE="
  "TagsGivenAreKeptByTheImage|tags|given-again|AUTH=6d65005c|NOTE="
  "TagsKeptFromOpenToSave|kept|kept|${kt9_samples}/tags.kt9"
  "TagsKeptThroughXcf|kept|kept-xcf|${kt9_samples}/tags.kt9"
  "SavedByExtensionWithTheDefaults|kept|kept-by-extension|${kt9_samples}/tags.kt9"
  "PlanarKeptFromOpenToSave|saved|planar-by-extension|${kt9_samples}/planar.kt9|4|1"
  "PlanarDroppedWhereTheWidthNoLongerTakesIt|layout|planar-cropped|60|4|0"
  "EmptyNoteIsNoComment|comment|tags-opened"
  "NoteShownAsTheComment|comment|noted-opened|seen in GIMP, \\ too"
  "EditedCommentSavedAsTheNote|commented|commented|${kt9_samples}/tags.kt9|edited in Image Properties"
  "DepthTooShallowRefused|refused|too-shallow|choose 3 bits or more"
  "BadTagTextRefused|refused|bad-tags|tag line 1"
  "RgbConvertedAsKt9convConvertsIt|converted|rgb|$<TARGET_FILE:kt9conv>"
  "RgbAtADepthChosen|converted|rgb-16|$<TARGET_FILE:kt9conv>|--colours|16"
  "RgbPlanar|converted|rgb-planar|$<TARGET_FILE:kt9conv>|--colours|16|--planar"
  "RgbLargerThanTheDisplayResampled|converted|rgb-photo-size|$<TARGET_FILE:kt9conv>"
  "GreyConverted|converted|grey|$<TARGET_FILE:kt9conv>"
  "TransparencyLaidOnTheBackgroundGiven|converted|rgba|$<TARGET_FILE:kt9conv>|--background|#102030"
  "TransparentIndexedConverted|converted|indexed-transparent|$<TARGET_FILE:kt9conv>"
  "BadBackgroundRefused|refused|bad-background|give #RRGGBB")
foreach(check IN LISTS kt9_gimp_checks)
  string(REPLACE "|" ";" check "${check}")
  list(POP_FRONT check name)
  add_test(NAME Gimp.${name} COMMAND kt9_gimp_check ${kt9_gimp_work} ${check})
  set_tests_properties(Gimp.${name} PROPERTIES FIXTURES_REQUIRED kt9_gimp_batch SKIP_RETURN_CODE 77)
endforeach()

# The save dialog typed into under Xvfb, in a GIMP with its interface.
add_test(NAME Gimp.SaveDialogChoices
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/dialog_test.sh ${kt9_gimp_work} $<TARGET_FILE:kt9_gimp_check>
    ${kt9_samples}/plain.kt9)
set_tests_properties(Gimp.SaveDialogChoices PROPERTIES FIXTURES_REQUIRED kt9_gimp_batch
  ENVIRONMENT "${kt9_gimp_environment}" SKIP_RETURN_CODE 77 TIMEOUT 180)
