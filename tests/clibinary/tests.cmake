# hidiap-cli seen from outside, as a script or a person meets the built program: every JSON
# event it prints against the schema, its messages in the locale's language, the translations
# current with the sources, its bash completion against its --help, and the libraries it needs.
# Included by tests/CMakeLists.txt; the scripts lie beside this file.
set(clibinary_dir ${CMAKE_CURRENT_LIST_DIR})

# Debian's python3 with python3-jsonschema (scripts/install-deps); the scripts name it.
# The sanitizer passes build only test_programs: these tests run the tool and its demo build.
add_dependencies(test_programs hidiap-cli hidiap-cli-demo)

add_test(NAME clibinary.EventsMatchSchema
         COMMAND ${clibinary_dir}/check-events.py ${PROJECT_SOURCE_DIR}/cli/events.schema.json
                 $<TARGET_FILE:hidiap-cli-demo>)
add_test(NAME clibinary.ChineseLocale
         COMMAND ${clibinary_dir}/check-translations.py
                 ${PROJECT_SOURCE_DIR}/cli/translations/hidiap-cli_zh_CN.ts
                 $<TARGET_FILE:hidiap-cli-demo> $<TARGET_FILE:hidiap-cli>)
add_test(NAME clibinary.TranslationsComplete
         COMMAND ${clibinary_dir}/check-ts-current ${PROJECT_SOURCE_DIR}/cli
                 $<TARGET_FILE:Qt6::lupdate> $<TARGET_FILE:Qt6::lrelease>)
add_test(NAME clibinary.BashCompletion
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-completion
                 ${PROJECT_SOURCE_DIR}/packaging/hidiap-cli.bash-completion
                 $<TARGET_FILE:hidiap-cli>)
add_test(NAME clibinary.NeededLibraries
         COMMAND ${clibinary_dir}/check-needed-libraries $<TARGET_FILE:hidiap-cli>)
set_tests_properties(clibinary.EventsMatchSchema clibinary.ChineseLocale
                     clibinary.TranslationsComplete clibinary.BashCompletion
                     clibinary.NeededLibraries PROPERTIES LABELS cli TIMEOUT 300)
