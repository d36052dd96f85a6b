# Writes the version string header for internal/version, run at every build
# so the string follows the checkout. The header is rewritten only when the
# string changed, so an unchanged version recompiles nothing.
#   -DOVERRIDE=<ZZ_VERSION> -DPROJECT_VERSION=<x.y.z> -DSOURCE_DIR=<dir> -DOUT=<header>
# The string: ZZ_VERSION when set; in a git clone `git describe` of the
# newest "v<x.y.z>" tag, or, without such a tag, "v<project version>+g<commit>";
# otherwise "v<project version>". A checkout with uncommitted changes is
# marked "dirty" (as a suffix after "-", or ".dirty" in the build part).
set(version "${OVERRIDE}")
if(version STREQUAL "")
  set(version "v${PROJECT_VERSION}")
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --match "v[0-9]*" --dirty
                    OUTPUT_VARIABLE described RESULT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE cloned OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(tagged EQUAL 0 AND NOT described STREQUAL "")
      set(version "${described}")
    elseif(cloned EQUAL 0 AND NOT commit STREQUAL "")
      set(version "v${PROJECT_VERSION}+g${commit}")
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} diff-index --quiet HEAD --
                      RESULT_VARIABLE dirty ERROR_QUIET)
      if(NOT dirty EQUAL 0)
        string(APPEND version ".dirty")
      endif()
    endif()
  endif()
endif()
set(text "#pragma once\n#define ZZ_VERSION_STRING \"${version}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
