// Tavaro Anwesenheit: cleanup.js
