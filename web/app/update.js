'use strict';
// Update controls. A placeholder until they are built.

function startSilentUpdateCheck() {}

function handleAppUpdateProgress() {}

function forgetUpdateCheck() {}

function renderUpdateBlock() {}
