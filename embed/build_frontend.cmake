# Builds the web UI into frontend/dist and touches STAMP.
# Run with: cmake -DFRONTEND_DIR=... -DNPM=... -DSTAMP=... -P build_frontend.cmake
foreach(var FRONTEND_DIR NPM STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_frontend.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT NPM OR NOT EXISTS "${NPM}")
  message(FATAL_ERROR "npm not found -- run scripts/install-deps, then configure again")
endif()
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vite" OR NOT EXISTS "${FRONTEND_DIR}/node_modules/.bin/vue-tsc")
  message(FATAL_ERROR
    "frontend/node_modules is missing or incomplete -- run scripts/install-deps "
    "(it runs npm ci in frontend/), then build again")
endif()

execute_process(
  COMMAND "${NPM}" run build
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build in frontend/ failed (${result})")
endif()
if(NOT EXISTS "${FRONTEND_DIR}/dist/index.html")
  message(FATAL_ERROR "npm run build did not write frontend/dist/index.html")
endif()

file(TOUCH "${STAMP}")
