# Writes the source file that names the revision the build is made from:
# the short commit hash and whether tracked files differ from it. Run at every
# build; the file is rewritten only when its text changes, so an unchanged
# revision compiles nothing and a new one compiles this one file.
#
# In: SOURCE_DIR (the checkout), OUTPUT (the file to write), GIT_EXECUTABLE
# (may be empty). Outside a checkout, or without git, the hash is "00000000".

set(hash "00000000")
set(dirty 0)
if(NOT GIT_EXECUTABLE)
  find_program(GIT_EXECUTABLE git)
endif()
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rev_result OUTPUT_VARIABLE rev_output ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rev_result EQUAL 0 AND rev_output MATCHES "^[0-9a-f]+$")
    set(hash "${rev_output}")
    # Untracked files (a build folder, notes) do not make a build dirty;
    # changed tracked files do.
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
      WORKING_DIRECTORY ${SOURCE_DIR}
      RESULT_VARIABLE status_result OUTPUT_VARIABLE status_output ERROR_QUIET)
    if(status_result EQUAL 0 AND NOT status_output STREQUAL "")
      set(dirty 1)
    endif()
  endif()
endif()

set(text "// Written by the build from the source revision (cmake/build_stamp.cmake).
extern const char app_build_hash[] = \"${hash}\";
extern const int app_build_dirty = ${dirty};
")
set(old_text "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_text)
endif()
if(NOT old_text STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
