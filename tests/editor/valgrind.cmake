# The editor's whole test program under valgrind: opening and closing editors,
# sharing and freeing the font bank, must leak nothing. Include this from
# tests/CMakeLists.txt after kestrel-tests-editor is defined.
find_program (KESTREL_VALGRIND valgrind)

if (KESTREL_VALGRIND AND TARGET kestrel-tests-editor)
    add_test (NAME kestrel-tests-editor-valgrind
              COMMAND ${KESTREL_VALGRIND} --leak-check=full
                      --errors-for-leak-kinds=definite,indirect,possible
                      --error-exitcode=1
                      $<TARGET_FILE:kestrel-tests-editor>)
    set_tests_properties (kestrel-tests-editor-valgrind PROPERTIES TIMEOUT 900 LABELS valgrind)
endif()
