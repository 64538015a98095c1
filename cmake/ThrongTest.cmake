include(GoogleTest)

# throng_test(<name> SOURCES <files...> LIBS <libs...> [ENV <VAR=value...>])
# One GoogleTest program; every test case in it becomes a CTest test.
function(throng_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
  if(T_ENV)
    # Properties given to gtest_discover_tests lose every list element but the first,
    # so the environment is set by a script of our own that ctest reads after the
    # discovered tests: it finds their names in the discovery's output.
    set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${env_script}
      "set(_tests_file \"${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake\")\n"
      "if(EXISTS \"\${_tests_file}\")\n"
      "  file(STRINGS \"\${_tests_file}\" _lines REGEX \"^add_test\\\\(\")\n"
      "  foreach(_line IN LISTS _lines)\n"
      "    if(_line MATCHES \"^add_test\\\\(\\\\[(=*)\\\\[([^]]*)\\\\]\")\n"
      "      set_tests_properties(\"\${CMAKE_MATCH_2}\" PROPERTIES ENVIRONMENT \"${T_ENV}\")\n"
      "    endif()\n"
      "  endforeach()\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  endif()
endfunction()
