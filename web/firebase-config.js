// Tavaro Anwesenheit: firebase-config.js
// Deployment configuration of the browser client: which hosted project it talks to.
// The project id and the web API key are not secret: every protection lies in the
// access rules of the document database. This file points at tavaro-cloud, the local
// stand-in that runs on this machine; a build for a real hosted project replaces it
// (see the README, "Hosted project"). Its names are members of `window`, read as such.
//
// Provides:
//   FIREBASE_DEFAULT, FIRESTORE_BASE, AUTH_BASE, TOKEN_BASE, SITE_BASE
'use strict';
window.FIREBASE_DEFAULT = {
  apiKey: 'AIzaTavaroLocalStandInKey00000000000000',
  projectId: 'tavaro-local',
};
window.FIRESTORE_BASE = 'http://127.0.0.1:47820/v1';
window.AUTH_BASE = 'http://127.0.0.1:47820/identitytoolkit.googleapis.com/v1';
window.TOKEN_BASE = 'http://127.0.0.1:47820/securetoken.googleapis.com/v1';
// Address of the web version's site, read for the version check of the desktop program.
// Without it the client forms https://{projectId}.{HOSTING_DOMAIN, default web.app}.
window.SITE_BASE = 'http://127.0.0.1:47820';
// The club's contact address, shown to an account blocked from the player search (the same
// address as the controller's contact on the privacy page, datenschutz.html).
window.CLUB_CONTACT = 'datenschutz@tavaro.example';
