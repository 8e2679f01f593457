# talverin_module(<Name> DIR <folder> [DEPS ...] [LINUX_DEPS ...])
#
# Makes the static library <Name> from the folder's own sources and, when the folder has a
# linux/ subfolder, the library <Name>Linux from those (the only code that includes OS
# headers). Headers are included as "<folder below src>/<File>.h".
#
# A linux/<File>.cpp whose header is the portable <folder>/<File>.h is not a backend that a
# program picks but the body of a portable interface (files, folders, thread names): it is
# built into <Name> itself, so every program that uses the interface has it.
#
# APART <File>... leaves those linux/<File>.cpp out of <Name>Linux: code that the program
# loads as a module of its own, which the caller builds.
function(talverin_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;LINUX_DEPS;APART" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${M_DIR}/*.cpp)
  file(GLOB linux_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${M_DIR}/linux/*.cpp)
  foreach(apart IN LISTS M_APART)
    list(REMOVE_ITEM linux_sources ${CMAKE_SOURCE_DIR}/${M_DIR}/linux/${apart}.cpp)
  endforeach()
  foreach(linux_source IN LISTS linux_sources)
    get_filename_component(stem ${linux_source} NAME_WE)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${M_DIR}/${stem}.h)
      list(APPEND sources ${linux_source})
      list(REMOVE_ITEM linux_sources ${linux_source})
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${TALVERIN_WARNINGS})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    # A module whose code is all in headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(linux_sources)
    add_library(${name}Linux STATIC ${linux_sources})
    target_compile_options(${name}Linux PRIVATE ${TALVERIN_WARNINGS})
    target_link_libraries(${name}Linux PUBLIC ${name} ${M_LINUX_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TALVERIN_MODULES "${M_DIR}=${name}")
endfunction()

# The library that a source folder belongs to: src/TalverinAudio/linux -> TalverinAudioLinux.
function(talverin_library_for_dir dir out)
  get_property(modules GLOBAL PROPERTY TALVERIN_MODULES)
  set(result "")
  foreach(entry IN LISTS modules)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 mdir)
    list(GET pair 1 mname)
    if(dir STREQUAL mdir)
      set(result ${mname})
    elseif(dir STREQUAL "${mdir}/linux")
      set(result ${mname}Linux)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every module library and its Linux backends, for programs that may use any of them.
function(talverin_all_libraries out)
  get_property(modules GLOBAL PROPERTY TALVERIN_MODULES)
  set(result "")
  foreach(entry IN LISTS modules)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 1 mname)
    list(APPEND result ${mname})
    if(TARGET ${mname}Linux)
      list(APPEND result ${mname}Linux)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
