// Tavaro Anwesenheit: store.js
