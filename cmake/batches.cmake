# agent_batches(<out-var> <name> <root> <files>...)
#
# Groups files (paths under <root>) into batches of up to 8, each a generated file
# batch_<name>_<n>.cpp that includes them by their path under <root>, and sets <out-var> to
# the batch files. A batch compiles as one file, so the Asio, Beast, JSON and GoogleTest
# headers are read once per batch instead of once per file. The includes name no absolute
# path, so a clone in another folder reuses the compiler cache's objects (CMake's own unity
# build writes absolute paths into its batch files). <root> must be on the include path.
function(agent_batches out name root)
  set(batches)
  set(content "")
  set(count 0)
  list(LENGTH ARGN total)
  set(index 0)
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${root} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR index "${index} + 1")
    if(count EQUAL 8 OR index EQUAL total)
      list(LENGTH batches n)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/batch_${name}_${n}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
      list(APPEND batches ${batch})
      set(content "")
      set(count 0)
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()
