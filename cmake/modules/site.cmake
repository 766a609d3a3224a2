# The web version's site folder, ${CMAKE_BINARY_DIR}/site/, which `tavaro-cloud --site` serves:
#
#   the thirteen client files of web/, where firebase-config.js is ${TAVARO_FIREBASE_CONFIG_JS}
#   (for the local stand-in with `window.FORCE_WEB = true;` appended, because that site is also
#   served from 127.0.0.1 with a port and would otherwise count as the desktop program);
#   version.json, whose `download` (the archive's path on the site) is kept only when the site
#   holds the archive, so that the web version offers the download only then;
#   download/Tavaro-Anwesenheit.zip, copied from TAVARO_WINDOWS_ARCHIVE when that file exists
#   (by default build-win/'s archive for the local configuration, none for the others).
#
# The target `site` is part of the default build and runs at every build; it rewrites only the
# files whose content changed, and drops the download when the archive is gone.
#
# This file serves twice: included by the top-level CMakeLists.txt it defines the target, and
# run with `cmake -P` by that target it assembles the folder.

set(_tavaro_site_files
  index.html firebase-config.js store.js app.js search.js roles.js notify.js account.js cleanup.js
  style.css icon.svg datenschutz.html version.json)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # build-win/ holds the Windows program of the local configuration, so only the local site
  # offers it by default; a hosted or club-server site publishes only the archive it is given
  # (built with the same configuration), never one that talks to 127.0.0.1.
  if(TAVARO_HOSTED)
    set(_tavaro_archive_default "")
  else()
    set(_tavaro_archive_default "${CMAKE_SOURCE_DIR}/build-win/Tavaro-Anwesenheit.zip")
  endif()
  set(TAVARO_WINDOWS_ARCHIVE "${_tavaro_archive_default}" CACHE FILEPATH
    "Download archive of the Windows program, published on the web version's site when it exists")
  add_custom_target(site ALL
    COMMAND ${CMAKE_COMMAND}
      -DTAVARO_SITE_SRC=${CMAKE_SOURCE_DIR}/web
      -DTAVARO_SITE_OUT=${CMAKE_BINARY_DIR}/site
      -DTAVARO_SITE_CONFIG=${TAVARO_FIREBASE_CONFIG_JS}
      -DTAVARO_SITE_HOSTED=${TAVARO_HOSTED}
      -DTAVARO_SITE_ARCHIVE=${TAVARO_WINDOWS_ARCHIVE}
      -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Assembling the web version's site in ${CMAKE_BINARY_DIR}/site"
    VERBATIM)
  return()
endif()

# ---- script mode: assemble the folder -----------------------------------------------------

foreach(_v TAVARO_SITE_SRC TAVARO_SITE_OUT TAVARO_SITE_CONFIG)
  if(NOT DEFINED ${_v} OR "${${_v}}" STREQUAL "")
    message(FATAL_ERROR "site.cmake: ${_v} is not set")
  endif()
endforeach()

# Writes `content` to `path` unless the file already holds exactly that.
function(_tavaro_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

set(_have_archive OFF)
if(NOT "${TAVARO_SITE_ARCHIVE}" STREQUAL "" AND EXISTS "${TAVARO_SITE_ARCHIVE}"
   AND NOT IS_DIRECTORY "${TAVARO_SITE_ARCHIVE}")
  set(_have_archive ON)
endif()

file(MAKE_DIRECTORY "${TAVARO_SITE_OUT}")
foreach(_f IN LISTS _tavaro_site_files)
  if(_f STREQUAL "firebase-config.js")
    set(_src "${TAVARO_SITE_CONFIG}")
  else()
    set(_src "${TAVARO_SITE_SRC}/${_f}")
  endif()
  if(NOT EXISTS "${_src}")
    message(FATAL_ERROR "site.cmake: missing client file ${_src}")
  endif()
  if(_f STREQUAL "firebase-config.js" AND NOT TAVARO_SITE_HOSTED)
    file(READ "${_src}" _cfg)
    if(NOT _cfg MATCHES "\n$")
      string(APPEND _cfg "\n")
    endif()
    string(APPEND _cfg "// The web version served by tavaro-cloud: also on 127.0.0.1 with a port, yet web mode.\n")
    string(APPEND _cfg "window.FORCE_WEB = true;\n")
    _tavaro_write_if_changed("${TAVARO_SITE_OUT}/${_f}" "${_cfg}")
  elseif(_f STREQUAL "version.json" AND NOT _have_archive)
    file(READ "${_src}" _ver)
    string(JSON _ver ERROR_VARIABLE _err REMOVE "${_ver}" download)
    if(_err)
      message(FATAL_ERROR "site.cmake: ${_src} is not a JSON object: ${_err}")
    endif()
    _tavaro_write_if_changed("${TAVARO_SITE_OUT}/${_f}" "${_ver}\n")
  else()
    file(COPY_FILE "${_src}" "${TAVARO_SITE_OUT}/${_f}" ONLY_IF_DIFFERENT)
  endif()
endforeach()

set(_zip "${TAVARO_SITE_OUT}/download/Tavaro-Anwesenheit.zip")
if(_have_archive)
  file(MAKE_DIRECTORY "${TAVARO_SITE_OUT}/download")
  file(COPY_FILE "${TAVARO_SITE_ARCHIVE}" "${_zip}" ONLY_IF_DIFFERENT)
elseif(EXISTS "${_zip}")
  file(REMOVE "${_zip}")
endif()
