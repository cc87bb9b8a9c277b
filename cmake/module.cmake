# agent_module(<name> [EXCLUDE <files>...] [DEPS <targets>...])
#
# Builds src/<name>/ into the static library agent_<name>. A file whose name ends in
# _linux, _x11 or _gtk builds only on Linux, one ending in _win only on Windows, and
# _fake files always build (unit tests record calls through them).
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
  add_library(agent_${name} STATIC ${sources})
  target_include_directories(agent_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(agent_${name} PUBLIC ${arg_DEPS})
endfunction()
