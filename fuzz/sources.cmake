# The code of the fuzz targets, shared by the libFuzzer executables
# (fuzz/CMakeLists.txt) and the corpus replay tests (tests/reliability).
set(torvel_fuzz_target_sources
  ${CMAKE_CURRENT_LIST_DIR}/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/figures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskmem_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskmem_target.cpp
  ${PROJECT_SOURCE_DIR}/tests/dbf/select_literal.cpp)
set(torvel_fuzz_include_dirs ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/dbf)
set(torvel_fuzz_corpus_dir ${CMAKE_CURRENT_LIST_DIR}/corpus)
