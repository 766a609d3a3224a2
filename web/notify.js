// Tavaro Anwesenheit: notify.js
// Notices of new applications and team-search profiles (desktop notifications, the unread
// badge, the chat webhook). Not part of this version yet; calls into it are guarded.
'use strict';
