// Tavaro Anwesenheit: roles.js
