'use strict';
// Overview tab: the sign-in banner and the pause banner's resume button. The pending card, the figures
// and the charts are a placeholder until the view is built.

function renderOverviewSetupBanner() {
  const banner = qs('ov-setup-banner');
  if (!banner || !state.status) return;
  banner.classList.toggle('is-hidden', isAccountLoggedIn());
}

// The settings summary cards follow every status reply, whatever tab is shown.
function renderOverviewTab() {
  renderSettingsSummaryCards();
}

function loadOverview7dStats() {}

function loadOverviewAnalytics() {}

function renderOverviewAnalytics() {}

async function resumeFromPause() {
  try {
    await apiFetch('/api/local/policy/resume', { method: 'POST', body: {} });
  } catch (_) {
    return;
  }
  showToast(tr('已恢复实时同步', 'Real-time sync resumed'), 'success');
  refreshStatusAndPending();
}

VIEW_BINDERS.push(() => {
  const resume = qs('paused-resume-btn');
  if (resume) resume.addEventListener('click', resumeFromPause);
  document.querySelectorAll('[data-action="open-onboarding"]').forEach((btn) => btn.addEventListener('click', openOnboarding));
});
