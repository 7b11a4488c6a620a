# The house checks' own patterns: the words check catches what it must and
# lets ordinary words (special, spectrum, timeSpec) through.
add_test(NAME words_check_patterns COMMAND ${PROJECT_SOURCE_DIR}/tools/dev/words-check.sh --self-test)
set_tests_properties(words_check_patterns PROPERTIES LABELS unit TIMEOUT 30)
