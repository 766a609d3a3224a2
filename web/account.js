// Tavaro Anwesenheit: account.js
