# Fails when a source file grows past MAX_LINES lines in the folders that
# keep files short, or when a file in one of the server's folders includes a
# header from a folder above it (LAYERS, written by server/CMakeLists.txt,
# says which folders each one sees). The folder libraries catch an upward
# include in a .cpp already; this also catches one in a header that only
# higher folders include.
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<build>/server_layers.cmake -P check_layout.cmake
cmake_minimum_required(VERSION 3.21)
set(MAX_LINES 450)
include(${LAYERS})
set(faults)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/server/*.cpp ${SOURCE_DIR}/server/*.h ${SOURCE_DIR}/lib/*.cpp
     ${SOURCE_DIR}/lib/*.h ${SOURCE_DIR}/proto/*.cpp ${SOURCE_DIR}/proto/*.h
     ${SOURCE_DIR}/text/*.cpp ${SOURCE_DIR}/text/*.h ${SOURCE_DIR}/ipc/*.cpp ${SOURCE_DIR}/ipc/*.h
     ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
foreach(f IN LISTS files)
  file(READ ${SOURCE_DIR}/${f} text)
  string(REGEX REPLACE "[^\n]" "" newlines "${text}")
  string(LENGTH "${newlines}" lines)
  if(lines GREATER MAX_LINES)
    list(APPEND faults "${f}: ${lines} lines, more than ${MAX_LINES}; split it where its parts part")
  endif()
  if(f MATCHES "^server/([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
    file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^#include \"[^/\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^/\"]+)/.*" "\\1" target "${line}")
      if(target IN_LIST SERVER_FOLDERS AND NOT target IN_LIST SEES_${folder})
        list(APPEND faults "${f}: includes ${target}/, a folder above ${folder}/ (server/CMakeLists.txt)")
      endif()
    endforeach()
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
