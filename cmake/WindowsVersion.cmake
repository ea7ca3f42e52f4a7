# kestiv_version_resource(TARGET DESCRIPTION): gives a Windows program a
# version resource (file and product version, product name, description and
# licence, as Explorer's Details tab shows them), compiled by the MinGW
# windres. Does nothing on other platforms.
function(kestiv_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  set(KESTIV_RC_NAME ${target})
  set(KESTIV_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
