'use strict';
// Assistant tab. A placeholder until the view is built.

function loadAssistantTab() {}

function openAssistantChat() {}

function openAssistantReports() {}

function handleAssistantChatDelta() {}

function handleAssistantChatDone() {}

function handleAssistantReportProgress() {}

function handleAssistantReportDone() {}

function rerenderAssistantForLanguage() {}
