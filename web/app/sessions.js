'use strict';
// Sessions tab. A placeholder until the view is built.

function renderSessionsOwnerScope() {}

function loadSessions() {}

function reloadSessionsQuietly() {}

function rerenderSessionsForLanguage() {}

function forgetDeletedRemoteSessions() {}

function forgetRemoteSessions() {}
