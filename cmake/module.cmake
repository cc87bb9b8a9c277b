# agent_module(<name> [EXCLUDE <files>...] [DEPS <targets>...])
#
# Builds src/<name>/ into the static library agent_<name>. A file whose name ends in
# _linux, _x11 or _gtk builds only on Linux, one ending in _win only on Windows, and
# _fake files always build (unit tests record calls through them). File-local names must be
# unique within a module, since the module's files are compiled together.
function(agent_module name)
  cmake_parse_arguments(arg "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(skip IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_(linux|x11|gtk)$" AND WIN32)
      list(REMOVE_ITEM sources ${src})
    elseif(stem MATCHES "_win$" AND NOT WIN32)
      list(REMOVE_ITEM sources ${src})
    endif()
  endforeach()
  if(sources)
    add_library(agent_${name} STATIC ${sources})
    target_include_directories(agent_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(agent_${name} PUBLIC ${arg_DEPS})
    # The files of a module compile in batches, each batch as one file, so the Asio, Beast
    # and JSON headers are read once per batch instead of once per file. Platform files
    # stay alone: their system headers define macros (X11's Status and None, windows.h's
    # min and max) that would leak into the files after them.
    set_target_properties(agent_${name} PROPERTIES UNITY_BUILD ON)
    foreach(src IN LISTS sources)
      get_filename_component(stem ${src} NAME_WE)
      if(stem MATCHES "_(linux|x11|gtk|win)$")
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  else()
    # A module of headers alone.
    add_library(agent_${name} INTERFACE)
    target_include_directories(agent_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(agent_${name} INTERFACE ${arg_DEPS})
  endif()
endfunction()
