# The test command itself: every stage run and reported, work sized by the
# processors it may use. Needs Debian's python3 with pytest.
if(EXISTS /usr/bin/python3)
  add_test(NAME test_command_stages
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_test_command.py)
  set_tests_properties(test_command_stages PROPERTIES TIMEOUT 120)
endif()
