# The tools' data directory: installed as ${CMAKE_INSTALL_DATADIR}/tvbase, and
# staged in the build tree at tools/share/tvbase, one step up from where each
# tool is built (tools/<tool>/), so that tools/data_dir/data_dir.h finds it by the
# same relative step from the program in both places.
set(TVBASE_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/tvbase)
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  message(FATAL_ERROR "the tools find their data relative to themselves: "
                      "CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR must be relative")
endif()
file(RELATIVE_PATH TVBASE_DATA_FROM_BINDIR /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${TVBASE_DATA_INSTALL_DIR})
get_filename_component(TVBASE_DATA_BUILD_DIR
                       ${PROJECT_BINARY_DIR}/tools/tool/${TVBASE_DATA_FROM_BINDIR} ABSOLUTE)

# tvbase_data(FILES <file>... [DESTINATION <subdir>])
# tvbase_data(DIRECTORY <dir> DESTINATION <subdir>)
#   Installs data of the tools (COMPONENT tools) under share/tvbase[/<subdir>]
#   and stages the same in the build tree. Relative sources are taken from the
#   calling directory. A directory's contents land in <subdir>, as with
#   install(DIRECTORY <dir>/ ...), and are copied again at every build.
function(tvbase_data)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIRECTORY;DESTINATION" "FILES")
  set(install_dir ${TVBASE_DATA_INSTALL_DIR})
  set(build_dir ${TVBASE_DATA_BUILD_DIR})
  if(arg_DESTINATION)
    string(APPEND install_dir /${arg_DESTINATION})
    string(APPEND build_dir /${arg_DESTINATION})
  endif()
  foreach(file IN LISTS arg_FILES)
    get_filename_component(source ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${source} NAME)
    configure_file(${source} ${build_dir}/${name} COPYONLY)
    install(FILES ${source} DESTINATION ${install_dir} COMPONENT tools)
  endforeach()
  if(arg_DIRECTORY)
    if(NOT arg_DESTINATION)
      message(FATAL_ERROR "tvbase_data(DIRECTORY ${arg_DIRECTORY}) needs a DESTINATION")
    endif()
    get_filename_component(source ${arg_DIRECTORY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "tvbase_data_${arg_DESTINATION}" target)
    add_custom_target(${target} ALL
                      COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${build_dir}
                      COMMENT "Staging ${arg_DESTINATION} in the build's data directory"
                      VERBATIM)
    install(DIRECTORY ${source}/ DESTINATION ${install_dir} COMPONENT tools)
  endif()
endfunction()

# tvbase_man_pages(<page>...)
#   Installs man pages of the tools (COMPONENT tools) into the section their
#   suffix names: tvbase.1 into man1, tvbase-server.json.5 into man5.
function(tvbase_man_pages)
  foreach(page IN LISTS ARGN)
    if(NOT page MATCHES "\\.([1-9])$")
      message(FATAL_ERROR "man page ${page}: the name must end in its section number")
    endif()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1} COMPONENT tools)
  endforeach()
endfunction()

# tvbase_systemd_unit(<unit>.in)
#   Configures a systemd unit (@CMAKE_INSTALL_FULL_BINDIR@ and the like filled
#   in) and installs it with the tools into TVBASE_SYSTEMD_UNIT_DIR.
set(TVBASE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd units install; a relative path is taken under the prefix")
function(tvbase_systemd_unit template)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${TVBASE_SYSTEMD_UNIT_DIR}
          COMPONENT tools)
endfunction()
