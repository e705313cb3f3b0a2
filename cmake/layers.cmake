# The layers of the project, bottom up, and what each may include. A file of
# one layer that includes a folder of a layer above it, or of a layer beside
# it that it must not know, stops the configure step with the file and line.
#
#   component   src/ (host/, support/, model/, shell/): the standard library only
#   hart        hart/: the HART protocol; nothing of the component
#   refhost     refhost/: the host's item classes, over the component's host boundary
#   instrument  instrument/: codec, simulated instrument, a started host
#   session     session/: the host's logic
#   tool        tools/kvx/: arguments and rendering

cmake_policy(SET CMP0057 NEW)

set(KVX_LAYER_component host support model shell)
set(KVX_LAYER_hart hart)
set(KVX_LAYER_refhost refhost)
set(KVX_LAYER_instrument instrument)
set(KVX_LAYER_session session)
set(KVX_LAYER_tool tools)

# Folders each layer may include, its own included.
set(KVX_MAY_component component)
set(KVX_MAY_hart hart)
set(KVX_MAY_refhost refhost component)
set(KVX_MAY_instrument instrument refhost hart component)
set(KVX_MAY_session session instrument refhost hart component)
set(KVX_MAY_tool tool session instrument refhost hart component)

function(kvx_layer_of folder out)
  foreach(layer component hart refhost instrument session tool)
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
  set(roots component src hart hart refhost refhost instrument instrument session session tool tools/kvx)
  set(problems "")
  while(roots)
    list(POP_FRONT roots layer dir)
    file(GLOB_RECURSE files ${KVX_GLOB_FLAGS} ${KVX_LAYER_ROOT}/${dir}/*.cpp ${KVX_LAYER_ROOT}/${dir}/*.hpp)
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
      foreach(line ${lines})
        string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
        kvx_layer_of(${CMAKE_MATCH_1} target)
        if(target AND NOT target IN_LIST KVX_MAY_${layer})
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
