// Tavaro Anwesenheit: notify.js
