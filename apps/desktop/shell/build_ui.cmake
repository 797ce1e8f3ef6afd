# Builds the page with npm into OUT (cmake -DNPM=... -DPROJECT=... -DOUT=... -P).
# Installs the locked dependencies first when the project has none yet.
if(NOT EXISTS ${PROJECT}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PROJECT}
    RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PROJECT}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT} --emptyOutDir
  WORKING_DIRECTORY ${PROJECT} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${PROJECT}")
endif()
