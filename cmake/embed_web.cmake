# Compiles the files of a folder (the web console in web/) into the program as byte arrays.
#
# Included from a CMakeLists.txt it defines tavoro_embed_web(<target> <folder>); run with
# `cmake -DWEB_DIR=... -DOUT=... -P embed_web.cmake` it writes the generated source. The folder is
# globbed with CONFIGURE_DEPENDS, so a file added to it is picked up by the next build. Names that
# start with "." (editor and placeholder files) are left out.
#
# The page script is kept as one file per concern in app/ and served as one "app.js": the files are
# joined in the order app/order.txt lists them. A listed file that is missing, or a script in app/ that
# the list leaves out, stops the build, so no part of the page is dropped by accident.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(SET CMP0057 NEW)  # IN_LIST
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
  list(SORT files)
  set(arrays "")
  set(entries "")
  set(count 0)
  set(app_parts "")
  if(EXISTS "${WEB_DIR}/app/order.txt")
    file(STRINGS "${WEB_DIR}/app/order.txt" listed)
    foreach(line IN LISTS listed)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      if(NOT EXISTS "${WEB_DIR}/app/${line}")
        message(FATAL_ERROR "web/app/order.txt lists ${line}, which does not exist")
      endif()
      list(APPEND app_parts "${line}")
    endforeach()
    set(joined "")
    foreach(part IN LISTS app_parts)
      file(READ "${WEB_DIR}/app/${part}" content)
      string(APPEND joined "// ---- app/${part} ----\n${content}\n")
    endforeach()
    file(WRITE "${OUT}.app.js" "${joined}")
    list(APPEND files "app.js")
    list(SORT files)
  endif()
  foreach(rel IN LISTS files)
    get_filename_component(name "${rel}" NAME)
    if(name MATCHES "^\\.")
      continue()
    endif()
    set(source "${WEB_DIR}/${rel}")
    if(rel MATCHES "^app/")
      if(NOT name STREQUAL "order.txt" AND name MATCHES "\\.js$" AND NOT name IN_LIST app_parts)
        message(FATAL_ERROR "web/app/${name} is not listed in web/app/order.txt")
      endif()
      continue()
    endif()
    if(rel STREQUAL "app.js" AND app_parts)
      set(source "${OUT}.app.js")
    endif()
    file(READ "${source}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # The trailing 0 keeps an empty file's array legal; the size leaves it out.
    string(APPEND arrays "constexpr unsigned char kFile${count}[] = {${bytes}0};\n")
    string(APPEND entries "      EmbeddedFile{\"${rel}\", std::string_view(reinterpret_cast<const char*>(kFile${count}), ${size})},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  set(text "// Generated from web/ by cmake/embed_web.cmake; do not edit.\n")
  string(APPEND text "#include <array>\n\n#include \"internal/gui/web_files.h\"\n\nnamespace tavoro::gui {\n\nnamespace {\n\n")
  string(APPEND text "${arrays}\n}  // namespace\n\n")
  # Built on first use: a table of casts is not a constant, and a command that serves no page should not
  # build it at start-up.
  string(APPEND text "std::span<const EmbeddedFile> EmbeddedWebFiles() {\n")
  string(APPEND text "  static const std::array<EmbeddedFile, ${count}> files = {\n${entries}  };\n  return files;\n}\n\n")
  string(APPEND text "}  // namespace tavoro::gui\n")
  file(WRITE "${OUT}.new" "${text}")
  file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.new" "${OUT}.app.js")
  return()
endif()

set(TAVORO_EMBED_WEB_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tavoro_embed_web target folder)
  file(GLOB_RECURSE web_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_web_files.cpp")
  # The list's digest is part of the command, so a removed file regenerates the source too.
  string(MD5 listing "${web_files}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DWEB_DIR=${folder}" "-DOUT=${out}" "-DLISTING=${listing}" -P "${TAVORO_EMBED_WEB_SCRIPT}"
    DEPENDS ${web_files} "${TAVORO_EMBED_WEB_SCRIPT}"
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
