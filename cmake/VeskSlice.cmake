# Slice definitions of the remote services: slice2cpp writes the C++11-mapping code into the build
# tree (generated/<Folder>/), so that it is included as "<Folder>/<File>.h" and never committed.
include_guard(GLOBAL)

# Debian ships no IceConfig.cmake; CMake's own FindIce module finds 3.7 and its ++11 libraries.
find_package(Ice 3.7 REQUIRED COMPONENTS Ice++11)
# Visible to every folder that links a service library, not only to the one that found it.
set_target_properties(Ice::Ice++11 PROPERTIES IMPORTED_GLOBAL TRUE)

# vesk_slice(<target> <File.ice>...): generates and compiles each file into <target>.
function(vesk_slice target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${PROJECT_BINARY_DIR}/generated)
  set(_out ${_root}/${_folder})
  file(MAKE_DIRECTORY ${_out})
  foreach(ice IN LISTS ARGN)
    get_filename_component(_name ${ice} NAME_WE)
    set(_src ${CMAKE_CURRENT_SOURCE_DIR}/${ice})
    add_custom_command(
      OUTPUT ${_out}/${_name}.cpp ${_out}/${_name}.h
      COMMAND ${Ice_SLICE2CPP_EXECUTABLE} --include-dir ${_folder} --output-dir ${_out} ${_src}
      DEPENDS ${_src} ${Ice_SLICE2CPP_EXECUTABLE}
      COMMENT "slice2cpp ${_folder}/${ice}"
      VERBATIM)
    target_sources(${target} PRIVATE ${_out}/${_name}.cpp ${_out}/${_name}.h)
  endforeach()
  target_include_directories(${target} PUBLIC ${_root})
  target_compile_definitions(${target} PUBLIC ICE_CPP11_MAPPING)
  target_link_libraries(${target} PUBLIC Ice::Ice++11)
  vesk_ice_headers(${target})
endfunction()
