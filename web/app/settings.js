'use strict';
// Settings tab. A placeholder until the view is built; the privacy fold of the page skeleton stays.

function renderSettingsView() {}
