// Tavaro Anwesenheit: roles.js
// The staff view of all accounts and their roles (renderRoles, loadRoles). Not part of this
// version yet; every call into it is guarded, so the client works without it.
'use strict';
