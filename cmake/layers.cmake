# The layers of the project, bottom up, and what each may include. A file of
# one layer that includes a folder of a layer above it, or of a layer beside
# it that it must not know, stops the configure step with the file and line;
# so does an include without a folder that names no file beside the one
# that includes it.
#
#   the component, in four layers of its own (the standard library only):
#     host      src/host/: the host boundary, the one both sides include
#     support   src/support/: texts and rules of the component
#     model     src/model/: the description as data
#     shell     src/shell/: the server shell, registration, loading
#   hart        hart/: the HART protocol; nothing of the component but the
#               data lists of its boundary (host/*.def: the manufacturer
#               codes), which hold no code
#   refhost     refhost/: the host's item classes, over the host boundary
#   instrument  instrument/: codec, simulated instrument, a started host
#   session     session/: the host's logic
#   tool        tools/kvx/: arguments and rendering
#
# The host layers use the component through its boundary (host/) and its
# shell (loading, registration, the one atomic file writer), never its
# texts, rules or rows. The tool uses the session layer and, named here with
# the reason in ARCHITECTURE.md, the started host it hands around
# (instrument/started_host.hpp), the item objects it renders (refhost/), the
# served instrument and the HART-IP server of `kvx serve` (instrument/,
# hart/), and the module it loads and registers (host/, shell/).

cmake_policy(SET CMP0057 NEW)

set(KVX_LAYER_host host)
set(KVX_LAYER_support support)
set(KVX_LAYER_model model)
set(KVX_LAYER_shell shell)
set(KVX_LAYER_hart hart)
set(KVX_LAYER_refhost refhost)
set(KVX_LAYER_instrument instrument)
set(KVX_LAYER_session session)
set(KVX_LAYER_tool tools)

# Layers each layer may include, its own included.
set(KVX_MAY_host host)
set(KVX_MAY_support support host)
set(KVX_MAY_model model support host)
set(KVX_MAY_shell shell model support host)
set(KVX_MAY_hart hart)
set(KVX_MAY_refhost refhost shell host)
set(KVX_MAY_instrument instrument refhost hart shell host)
set(KVX_MAY_session session instrument refhost hart shell host)
set(KVX_MAY_tool tool session)

# Files of lower layers a layer may include besides, one by one, each for the
# reason ARCHITECTURE.md gives: the tool holds the started host the session
# functions take and return, renders the item objects, serves the simulated
# instrument and closes HART-IP sessions on a second signal (`kvx serve`,
# every link), and loads, registers and reports the version of the module.
set(KVX_FILES_tool
    instrument/started_host.hpp instrument/served_device.hpp
    refhost/refhost.hpp refhost/loader.hpp
    hart/server.hpp hart/hartip_link.hpp
    host/data_model.hpp
    shell/registry.hpp shell/resources.hpp shell/server.hpp)

# Layers whose data lists (*.def: rows of literals expanded by the includer,
# no code, nothing to link) a layer may include besides: the protocol layer
# names the makers from the same manufacturer list the component declares.
set(KVX_DATA_hart host)

function(kvx_layer_of folder out)
  foreach(layer host support model shell hart refhost instrument session tool)
    if(folder IN_LIST KVX_LAYER_${layer})
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Runs at configure time over the source tree; also as a script
# (cmake -DKVX_LAYER_ROOT=DIR -P cmake/layers.cmake) over any tree, which the
# tests use to show that an upward include is refused.
if(NOT KVX_LAYER_ROOT)
  set(KVX_LAYER_ROOT ${CMAKE_SOURCE_DIR})
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  set(KVX_GLOB_FLAGS "")
else()
  set(KVX_GLOB_FLAGS CONFIGURE_DEPENDS)
endif()

function(kvx_check_layers)
  set(roots host src/host support src/support model src/model shell src/shell hart hart refhost refhost
            instrument instrument session session tool tools/kvx)
  set(problems "")
  while(roots)
    list(POP_FRONT roots layer dir)
    file(GLOB_RECURSE files ${KVX_GLOB_FLAGS} ${KVX_LAYER_ROOT}/${dir}/*.cpp ${KVX_LAYER_ROOT}/${dir}/*.hpp)
    foreach(file ${files})
      get_filename_component(here ${file} DIRECTORY)
      file(STRINGS ${file} plain REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+\"")
      foreach(line ${plain})
        string(REGEX MATCH "\"([^/\"]+)\"" _ "${line}")
        if(NOT EXISTS ${here}/${CMAKE_MATCH_1})
          file(RELATIVE_PATH rel ${KVX_LAYER_ROOT} ${file})
          string(STRIP "${line}" line)
          list(APPEND problems "${rel}: ${line} (an include without a folder names a file beside it)")
        endif()
      endforeach()
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
      foreach(line ${lines})
        string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
        kvx_layer_of(${CMAKE_MATCH_1} target)
        string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
        set(included ${CMAKE_MATCH_1})
        if(included IN_LIST KVX_FILES_${layer})
          continue()
        endif()
        set(data_list FALSE)
        if(line MATCHES "\\.def\"" AND target IN_LIST KVX_DATA_${layer})
          set(data_list TRUE)
        endif()
        if(target AND NOT target IN_LIST KVX_MAY_${layer} AND NOT data_list)
          file(RELATIVE_PATH rel ${KVX_LAYER_ROOT} ${file})
          string(STRIP "${line}" line)
          list(APPEND problems "${rel}: ${line} (the ${layer} layer may not use the ${target} layer)")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "A dependency runs against the layers:\n  ${text}")
  endif()
endfunction()

kvx_check_layers()
