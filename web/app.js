// Tavaro Anwesenheit: app.js
