include(${CMAKE_CURRENT_LIST_DIR}/batches.cmake)

# agent_module(<name> [EXCLUDE <files>...] [ALONE <files>...] [DEPS <targets>...])
#
# Builds src/<name>/ into the static library agent_<name>. A file whose name ends in
# _linux, _x11 or _gtk builds only on Linux, one ending in _win only on Windows, and
# _fake files always build (unit tests record calls through them). The other files compile
# in batches (agent_batches), so file-local names must be unique within a module; ALONE
# files compile on their own.
function(agent_module name)
  cmake_parse_arguments(arg "" "" "EXCLUDE;ALONE;DEPS" ${ARGN})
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
    # Platform files stay out of the batches: their system headers define macros (X11's
    # Status and None, windows.h's min and max) that would leak into the files after them.
    set(alone)
    set(batched)
    foreach(src IN LISTS sources)
      get_filename_component(stem ${src} NAME_WE)
      get_filename_component(file ${src} NAME)
      if(stem MATCHES "_(linux|x11|gtk|win)$" OR file IN_LIST arg_ALONE)
        list(APPEND alone ${src})
      else()
        list(APPEND batched ${src})
      endif()
    endforeach()
    agent_batches(batches agent_${name} ${CMAKE_SOURCE_DIR}/src ${batched})
    add_library(agent_${name} STATIC ${batches} ${alone})
    target_include_directories(agent_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(agent_${name} PUBLIC ${arg_DEPS})
  else()
    # A module of headers alone.
    add_library(agent_${name} INTERFACE)
    target_include_directories(agent_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(agent_${name} INTERFACE ${arg_DEPS})
  endif()
endfunction()
