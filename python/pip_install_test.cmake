# pip installs the module offline from a copy of python/ (pip builds in the
# tree it is given): cmake -DPYTHON=... -DSOURCE=... -DWORK=... -DLIBRARY=...
# -DSAMPLE=... -P pip_install_test.cmake
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/source PATTERN __pycache__ EXCLUDE PATTERN build EXCLUDE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
          ${PYTHON} -m pip install -q --no-build-isolation --no-deps --target ${WORK}/site ${WORK}/source
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "pip install failed (${rc}):\n${out}\n${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK}/site TORVEL_LIBRARY=${LIBRARY} ${PRELOAD}
          ${PYTHON} -c "import torvel, sys; print(torvel.__file__); print(torvel.Table(sys.argv[1]).select('CITY', 'Boston'))" ${SAMPLE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "^${WORK}/site/torvel/__init__.py\n\\[1, 4, 11, 19, 26\\]\n$")
  message(FATAL_ERROR "the module pip installed does not work (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
