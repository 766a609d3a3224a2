# Selects the deployment configuration of the browser client.
#
# TAVARO_FIREBASE_CONFIG_JS  the firebase-config.js that the desktop host embeds and, with the
#                            web-mode line added, the web version's site serves.
# TAVARO_HOSTED              ON when the build targets a real hosted project.
set(TAVARO_HOSTED_PROJECT_ID "" CACHE STRING "Project id of a real hosted project (empty: the local stand-in)")
set(TAVARO_HOSTED_API_KEY "" CACHE STRING "Web API key of that hosted project")
set(TAVARO_HOSTING_DOMAIN "web.app" CACHE STRING "Default domain of the hosting service; the site is https://{project}.{domain}")
set(TAVARO_CLUB_CONTACT "datenschutz@tavaro.example" CACHE STRING
    "The club's contact address shown to blocked accounts (as on the privacy page)")

if(TAVARO_HOSTED_PROJECT_ID STREQUAL "")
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
