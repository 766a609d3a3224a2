// Tavaro Anwesenheit: cleanup.js
// The retention clean-up of old applications, profiles and months (runCleanup). Not part of
// this version yet; the start-up calls it only when it exists.
'use strict';
