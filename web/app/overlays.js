'use strict';
// Overlays: show and hide a backdrop, close buttons. The drawer, the dialogs' contents and the keyboard
// are a placeholder until they are built.

function openOverlay(id) {
  const el = qs(id);
  if (!el) return;
  el.classList.remove('is-hidden');
  el.setAttribute('aria-hidden', 'false');
}

function closeOverlay(id) {
  const el = qs(id);
  if (!el) return;
  el.classList.add('is-hidden');
  el.setAttribute('aria-hidden', 'true');
}

function bindOverlays() {
  document.querySelectorAll('[data-close-overlay]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const backdrop = btn.closest('.modal-backdrop, .drawer-backdrop');
      if (backdrop) closeOverlay(backdrop.id);
    });
  });
}

function bindViews() {
  for (const bind of VIEW_BINDERS) bind();
}
