// Tavaro Anwesenheit: account.js
// The own-account dialog (accountDlg): profile, password, deletion. Not part of this version
// yet; the user box's "Konto" button does nothing until it exists.
'use strict';
