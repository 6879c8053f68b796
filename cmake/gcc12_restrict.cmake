# g++ 12 warns of overlapping copies (-Wrestrict) inside libstdc++'s string code when, after inlining
# at -O2, a literal is joined with a temporary string ("#" + escape(x)): a known false positive of that
# compiler, gone in g++ 13. It is turned off for the files where it arises and nowhere else; they are
# named without their folder, so a file keeps the setting when it moves to another package.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(tavoro_gcc12_restrict_sources
      console_page.cpp
      status_state.cpp
      login_terminal.cpp
      autostart.cpp
      http_server.cpp
      json_test.cpp
      process_streaming_test.cpp
      url.cpp
      artifact_mime.cpp
      desktop_notify.cpp
      events_test.cpp
      antigravity_meta_test.cpp
      codex_meta_test.cpp
      project_test.cpp
      client.cpp
      meta_cache_test.cpp
      app_url.cpp
      uploader_test.cpp
      console_agents_process_test.cpp
      installer_process_test.cpp)
  foreach(name ${tavoro_gcc12_restrict_sources})
    file(GLOB_RECURSE found ${CMAKE_SOURCE_DIR}/appshell/${name} ${CMAKE_SOURCE_DIR}/cmd/${name}
         ${CMAKE_SOURCE_DIR}/internal/${name} ${CMAKE_SOURCE_DIR}/tests/${name})
    foreach(src ${found})
      get_filename_component(dir ${src} DIRECTORY)
      set_property(SOURCE ${src} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
    endforeach()
  endforeach()
endif()
