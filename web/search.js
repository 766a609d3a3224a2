// Tavaro Anwesenheit: search.js
