# Selects the deployment configuration of the browser client.
#
# TAVARO_FIREBASE_CONFIG_JS  the firebase-config.js that the desktop host embeds and, with the
#                            web-mode line added, the web version's site serves.
# TAVARO_HOSTED              ON when the build targets a real hosted project or a club's own
#                            server: the site is then served under its own host name, so it
#                            needs no web-mode line.
#
# Three configurations: the local one (web/firebase-config.js, tavaro-cloud on 127.0.0.1), a
# real hosted project (-DTAVARO_HOSTED_PROJECT_ID=... -DTAVARO_HOSTED_API_KEY=...), and a club's
# own server running tavaro-cloud behind TLS (-DTAVARO_SERVER_URL=https://tavaro.example.org,
# with -DTAVARO_SERVER_PROJECT_ID / -DTAVARO_SERVER_API_KEY when its --project / --api-key
# differ from tavaro-cloud's defaults).
set(TAVARO_HOSTED_PROJECT_ID "" CACHE STRING "Project id of a real hosted project (empty: the local stand-in)")
set(TAVARO_HOSTED_API_KEY "" CACHE STRING "Web API key of that hosted project")
set(TAVARO_HOSTING_DOMAIN "web.app" CACHE STRING "Default domain of the hosting service; the site is https://{project}.{domain}")
set(TAVARO_SERVER_URL "" CACHE STRING "https:// address of a club's own tavaro-cloud server (empty: none)")
set(TAVARO_SERVER_PROJECT_ID "tavaro-local" CACHE STRING "Project id that server runs with (--project)")
set(TAVARO_SERVER_API_KEY "AIzaTavaroLocalStandInKey00000000000000" CACHE STRING "Web API key of that server (--api-key)")
set(TAVARO_CLUB_CONTACT "datenschutz@tavaro.example" CACHE STRING
    "The club's contact address shown to blocked accounts (as on the privacy page)")

if(NOT TAVARO_SERVER_URL STREQUAL "")
  if(NOT TAVARO_HOSTED_PROJECT_ID STREQUAL "")
    message(FATAL_ERROR "TAVARO_SERVER_URL and TAVARO_HOSTED_PROJECT_ID exclude each other: a build talks to one server")
  endif()
  string(REGEX REPLACE "/+$" "" _server_url "${TAVARO_SERVER_URL}")
  # https://, a host name or IPv4 address (or [IPv6]), an optional port, nothing else: the
  # address lands in a script and must stay a plain address.
  if(NOT _server_url MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "TAVARO_SERVER_URL must be https://HOST or https://HOST:PORT without a path, e.g. https://tavaro.example.org")
  endif()
  string(TOLOWER "${_server_url}" _server_url)
  if(NOT TAVARO_SERVER_PROJECT_ID MATCHES "^[a-z0-9-]+$")
    message(FATAL_ERROR "TAVARO_SERVER_PROJECT_ID must consist of lower-case letters, digits and hyphens")
  endif()
  if(NOT TAVARO_SERVER_API_KEY MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "TAVARO_SERVER_API_KEY may hold only letters, digits, _ and -")
  endif()
  if(NOT TAVARO_CLUB_CONTACT MATCHES "^[^'\\<>\n\r]+$")
    message(FATAL_ERROR "TAVARO_CLUB_CONTACT must be one line without quotes, backslashes or angle brackets")
  endif()
  set(TAVARO_HOSTED ON)
  set(TAVARO_FIREBASE_CONFIG_JS ${CMAKE_BINARY_DIR}/client-config/firebase-config.js)
  set(TAVARO_SERVER_BASE "${_server_url}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/firebase-config.server.js.in ${TAVARO_FIREBASE_CONFIG_JS} @ONLY)
elseif(TAVARO_HOSTED_PROJECT_ID STREQUAL "")
  set(TAVARO_HOSTED OFF)
  set(TAVARO_FIREBASE_CONFIG_JS ${CMAKE_SOURCE_DIR}/web/firebase-config.js)
else()
  if(NOT TAVARO_HOSTED_PROJECT_ID MATCHES "^[a-z0-9-]+$")
    message(FATAL_ERROR "TAVARO_HOSTED_PROJECT_ID must consist of lower-case letters, digits and hyphens")
  endif()
  string(LENGTH "${TAVARO_HOSTED_API_KEY}" _key_len)
  if(NOT _key_len EQUAL 39 OR NOT TAVARO_HOSTED_API_KEY MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "TAVARO_HOSTED_API_KEY must be the project's 39-character web API key")
  endif()
  if(NOT TAVARO_HOSTING_DOMAIN MATCHES "^[a-z0-9.-]+$")
    message(FATAL_ERROR "TAVARO_HOSTING_DOMAIN must be a plain domain name")
  endif()
  if(NOT TAVARO_CLUB_CONTACT MATCHES "^[^'\\<>\n\r]+$")
    message(FATAL_ERROR "TAVARO_CLUB_CONTACT must be one line without quotes, backslashes or angle brackets")
  endif()
  set(TAVARO_HOSTED ON)
  set(TAVARO_FIREBASE_CONFIG_JS ${CMAKE_BINARY_DIR}/client-config/firebase-config.js)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/firebase-config.hosted.js.in ${TAVARO_FIREBASE_CONFIG_JS} @ONLY)
endif()
