'use strict';
// Relay tab. A placeholder until the view is built: the sidebar badge and the event handlers exist so
// the shell can call them.

function loadRelayTab() {}

function refreshRelayUnreadBadge() {}

function setRelayUnreadCount(count) {
  setBadge('nav-relay-badge', toNumber(count));
}

function reloadReceivedRelays() {}

function forgetRelayResults() {}

function setRelayStatusFilter() {}

function switchRelaySubtab() {}

function rerenderRelayForLanguage() {}

function handleRelayArtifactsProgress() {}

function handleRelayArtifactsDone() {}
