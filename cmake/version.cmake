# Writes the program's version text, run at every build (cmake -P) so that the
# `git describe` part follows the checkout. configure_file leaves the output
# untouched when the text has not changed, so nothing is rebuilt for it.
#   -DVERSION=x.y.z -DSOURCE_DIR=... -DINPUT=version.cpp.in -DOUTPUT=version.cpp
set(IDEALGAS_VERSION_TEXT "idealgas ${VERSION}")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --tags
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND described)
    string(APPEND IDEALGAS_VERSION_TEXT " (git ${described})")
  endif()
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
