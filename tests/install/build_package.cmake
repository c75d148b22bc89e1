# Builds the Debian package the package tests look at, as `make package`
# does: a build tree of its own for the prefix /usr (kept between runs, so
# that later runs build only what changed), then CPack.
#   cmake -DSOURCE=... -DTREE=... -DCXX=... -DCC=... -DHOMEPAGE=... -P build_package.cmake
foreach(step
    "configure;${CMAKE_COMMAND};-S;${SOURCE};-B;${TREE}/build;-G;Ninja;-DCMAKE_BUILD_TYPE=Release;-DCMAKE_INSTALL_PREFIX=/usr;-DTP_TESTS=OFF;-DCMAKE_CXX_COMPILER=${CXX};-DCMAKE_C_COMPILER=${CC};-DTP_PACKAGE_HOMEPAGE=${HOMEPAGE}"
    "build;${CMAKE_COMMAND};--build;${TREE}/build;-j;4"
    "pack;${CMAKE_CPACK_COMMAND};-G;DEB;-B;${TREE}/out;--config;${TREE}/build/CPackConfig.cmake")
  list(POP_FRONT step name)
  execute_process(COMMAND ${step} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package_build: the ${name} step failed:\n${output}")
  endif()
endforeach()
