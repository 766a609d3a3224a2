# The Windows executable: resources, static GUI-subsystem linking and the download archive.
# Active only in a cross build with cmake/mingw-w64-x86_64.cmake.
if(NOT WIN32)
  return()
endif()

# Boost and nlohmann-json are header-only; the cross compiler sees just these two header trees
# of the build machine, through a folder of symlinks, never the whole /usr/include.
set(_cross_inc ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_cross_inc})
foreach(_tree boost nlohmann)
  if(NOT EXISTS ${_cross_inc}/${_tree})
    file(CREATE_LINK /usr/include/${_tree} ${_cross_inc}/${_tree} SYMBOLIC)
  endif()
endforeach()
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cross_inc}
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;_WIN32_WINNT=0x0601"
    # Asio's coroutine header uses std::exchange without including <utility>, which
    # mingw-w64's standard library does not pull in on its own.
    INTERFACE_COMPILE_OPTIONS "SHELL:-include utility")
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cross_inc})
endif()

# Icon group 1: six PNG images with alpha rendered from the client's icon.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(_res ${CMAKE_BINARY_DIR}/resources)
set(_svg ${CMAKE_SOURCE_DIR}/web/icon.svg)
set(_pngs)
set(_raw_args)
foreach(_size 16 24 32 48 64 256)
  set(_png ${_res}/icon-${_size}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
    COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --format=png --output=${_png} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _pngs ${_png})
  list(APPEND _raw_args --raw=${_png})
endforeach()
set(TAVARO_ICON_FILE ${_res}/tavaro.ico)
add_custom_command(OUTPUT ${TAVARO_ICON_FILE}
  COMMAND ${ICOTOOL} --create --output=${TAVARO_ICON_FILE} ${_raw_args}
  DEPENDS ${_pngs} VERBATIM)
set(TAVARO_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/resources/app.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/app.rc.in ${_res}/app.rc @ONLY)
add_custom_target(windows-icon DEPENDS ${TAVARO_ICON_FILE})

# Once the host's targets exist: resources, static GUI linking, name, archive.
function(_tavaro_windows_finish)
  if(NOT TARGET tavaro-anwesenheit)
    return()
  endif()
  target_sources(tavaro-anwesenheit PRIVATE ${_res}/app.rc)
  set_source_files_properties(${_res}/app.rc TARGET_DIRECTORY tavaro-anwesenheit PROPERTIES
    OBJECT_DEPENDS "${TAVARO_ICON_FILE};${TAVARO_MANIFEST_FILE}")
  add_dependencies(tavaro-anwesenheit windows-icon)
  set_target_properties(tavaro-anwesenheit PROPERTIES OUTPUT_NAME Tavaro-Anwesenheit WIN32_EXECUTABLE ON)
  target_link_options(tavaro-anwesenheit PRIVATE -static -static-libgcc -static-libstdc++ -mwindows -s)
  target_link_libraries(tavaro-anwesenheit PRIVATE ws2_32 mswsock)
  find_program(ZIP zip REQUIRED)
  set(_zip ${CMAKE_BINARY_DIR}/Tavaro-Anwesenheit.zip)
  add_custom_command(OUTPUT ${_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_zip}
    COMMAND ${ZIP} -q -j -X ${_zip} $<TARGET_FILE:tavaro-anwesenheit>
    DEPENDS tavaro-anwesenheit VERBATIM)
  add_custom_target(windows-archive ALL DEPENDS ${_zip})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tavaro_windows_finish)
