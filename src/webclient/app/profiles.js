// Profiles: the tab bar (its panel is the deck), the floating drop-down of fullscreen mode, and the profile manager,
// with the switch that follows the app in front and each profile's apps.
import { isOpen, notConnected, onMessage, send } from './connection.js';
import { requestRecentApps, saveProfileApps, setFollowing } from './follow-apps.js';
import { textOf, visibleText } from './logic.js';
import { activeProfileId as activeId, changed, followState, profiles as allProfiles, selectProfile as showProfile, setProfiles, subscribe } from './store.js';
import { $, askConfirm, askText, closeModal, glyph, h, openModal, vibrate } from './ui.js';

// The profile views of one page; closeDropdown() folds the drop-down of fullscreen mode away.
export function createProfiles() {
  let manager = null; // { modal, list }
  let draggedProfileId = null;
  let managerRedrawing = false;

  function selectProfile(id) {
    showProfile(id, 'selected');
    renderProfileBar();
    renderProfileDropdown();
    closeProfileDropdown();
    const tab = $('profileBar').querySelector('.profile-tab.active');
    if (tab && tab.scrollIntoView) tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // New profiles from the computer (or the deck kept on the device): every view of them is drawn
  // again. A change made here draws what it changes itself.
  // A profile chosen by following the app in front is drawn the same way.
  subscribe(({ cause }) => {
    if (cause !== 'snapshot' && cause !== 'remembered' && cause !== 'selected') return;
    renderProfileBar();
    renderManagerList();
  });

  function renderProfileBar() {
    const bar = $('profileBar');
    const scroll = bar.scrollLeft;
    const profiles = allProfiles();
    const active = activeId();
    const tabs = h('div', { class: 'profile-tabs', role: 'tablist', 'aria-label': 'Profiles' }, profiles.map((p, index) => h('button', {
      class: 'profile-tab' + (p.id === active ? ' active' : ''),
      type: 'button',
      role: 'tab',
      id: 'profile-tab-' + index,
      'aria-selected': p.id === active ? 'true' : 'false',
      'aria-controls': 'deck',
      tabindex: p.id === active ? '0' : '-1',
      title: visibleText(p.name),
      text: visibleText(p.name),
      onclick: () => selectProfile(p.id),
    })));
    tabs.addEventListener('keydown', onProfileTabKey);
    const manage = h('button', {
      class: 'profile-tab manage-tab', type: 'button', 'aria-label': 'Manage profiles', onclick: openProfileManager,
    }, glyph('settings'));
    bar.replaceChildren(tabs, manage);
    bar.classList.remove('hidden');
    bar.scrollLeft = scroll;
    if (!$('profileDropdown').classList.contains('hidden')) renderProfileDropdown();
  }

  // Arrow keys move to the neighbouring profile and show it; Home and End to the ends.
  function onProfileTabKey(e) {
    const profiles = allProfiles();
    const index = profiles.findIndex((p) => p.id === activeId());
    let next = null;
    if (e.key === 'ArrowRight') next = (index + 1) % profiles.length;
    else if (e.key === 'ArrowLeft') next = (index + profiles.length - 1) % profiles.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = profiles.length - 1;
    if (next === null || profiles.length === 0) return;
    e.preventDefault();
    selectProfile(profiles[next].id);
    const tab = $('profile-tab-' + next);
    if (tab) tab.focus();
  }

  function renderProfileDropdown() {
    const dropdown = $('profileDropdown');
    const active = activeId();
    dropdown.replaceChildren(...allProfiles().map((p) => h('button', {
      class: 'dropdown-row' + (p.id === active ? ' active' : ''),
      type: 'button',
      'aria-current': p.id === active ? 'true' : null,
      onclick: () => selectProfile(p.id),
    }, glyph('folder'), h('span', { text: visibleText(p.name) }))), followSwitch('followAppsDropdown'));
  }

  // The switch that follows the app in front, and why the computer cannot when it says so.
  function followSwitch(id) {
    const follow = followState();
    const input = h('input', { type: 'checkbox', id, role: 'switch', checked: follow.on });
    input.addEventListener('change', () => {
      setFollowing(input.checked);
      renderProfileDropdown();
      renderFollowRow();
    });
    return h('div', { class: 'follow-row' },
      h('label', { class: 'follow-switch', for: id }, input, h('span', { text: 'Follow the app in front' })),
      follow.on && follow.unavailable ? h('p', { class: 'follow-unavailable', role: 'status', text: follow.unavailable }) : null);
  }

  function renderFollowRow() {
    if (!manager) return;
    manager.follow.replaceChildren(followSwitch('followApps'));
  }

  function toggleProfileDropdown() {
    const dropdown = $('profileDropdown');
    if (dropdown.classList.contains('hidden')) {
      renderProfileDropdown();
      dropdown.classList.remove('hidden');
      $('profileFab').setAttribute('aria-expanded', 'true');
    } else {
      closeProfileDropdown();
    }
  }

  function closeProfileDropdown() {
    $('profileDropdown').classList.add('hidden');
    $('profileFab').setAttribute('aria-expanded', 'false');
  }

  function openProfileManager() {
    if (manager) return;
    closeProfileDropdown();
    const modal = openModal({ id: 'profileManager', title: 'Manage Profiles', onClose: closeProfileManager });
    const list = h('div', { class: 'pm-list', id: 'profileList' });
    const follow = h('div', { id: 'followAppsRow' });
    // The app ids the computer saw lately, offered by every profile's Apps field.
    const recent = h('datalist', { id: 'recentAppIds' });
    modal.body.append(follow, list, recent,
      h('button', { class: 'pm-add', id: 'addProfile', type: 'button', text: '+ Add New Profile', onclick: createProfile }));
    manager = { modal, list, follow, recent };
    renderFollowRow();
    renderRecentApps();
    requestRecentApps();
    renderManagerList();
  }

  function closeProfileManager() {
    // A name being typed is committed as leaving the field would (Escape closes without a blur).
    const focused = document.activeElement;
    if (manager && focused && focused.classList.contains('pm-name') && manager.list.contains(focused)) focused.blur();
    if (manager) closeModal(manager.modal);
    manager = null;
    draggedProfileId = null;
  }

  function renderManagerList() {
    if (!manager) return;
    // Keep an edit in progress across redraws (snapshots from other clients arrive at any time).
    const focused = document.activeElement;
    const fieldClass = focused && focused.classList && ['pm-name', 'pm-app-input'].find((c) => focused.classList.contains(c));
    const editing = fieldClass && manager.list.contains(focused)
      ? { fieldClass, id: focused.dataset.profileId, value: focused.value, start: focused.selectionStart, end: focused.selectionEnd }
      : null;
    const profiles = allProfiles();
    const single = profiles.length <= 1;
    const rows = profiles.map((profile, index) => {
      const name = h('input', {
        class: 'pm-name', type: 'text', value: textOf(profile.name), 'data-profile-id': profile.id,
        'aria-label': 'Name of profile ' + (index + 1), maxlength: '100', autocomplete: 'off',
      });
      // Committed on Enter or on leaving the field. Not on "change": a field rebuilt by a redraw
      // while it was being edited would no longer report the user's edit as a change.
      name.addEventListener('keydown', (e) => { if (e.key === 'Enter') name.blur(); });
      name.addEventListener('blur', () => { if (!managerRedrawing) renameProfile(profile.id, name.value); });
      const row = h('div', { class: 'pm-row' + (profile.id === activeId() ? ' active' : ''), 'data-profile-id': profile.id },
        h('span', { class: 'pm-handle', title: 'Drag to reorder' }, glyph('drag_indicator')),
        name,
        h('button', {
          class: 'pm-delete', type: 'button', 'aria-label': 'Delete profile ' + visibleText(profile.name), disabled: single,
          onclick: () => deleteProfile(profile.id),
        }, glyph('delete')),
        appsField(profile, index));
      const handle = row.firstChild;
      // Only the handle starts a drag, so the name field stays selectable with the mouse.
      handle.addEventListener('pointerdown', (e) => { if (e.pointerType !== 'touch') row.draggable = true; });
      row.addEventListener('dragstart', (e) => {
        draggedProfileId = profile.id;
        row.style.opacity = '0.5';
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', profile.id);
      });
      row.addEventListener('dragover', (e) => {
        if (draggedProfileId === null || draggedProfileId === profile.id) return;
        e.preventDefault();
        row.classList.add('drag-over');
      });
      row.addEventListener('dragleave', () => row.classList.remove('drag-over'));
      row.addEventListener('drop', (e) => {
        e.preventDefault();
        row.classList.remove('drag-over');
        moveProfile(index);
      });
      row.addEventListener('dragend', () => {
        row.style.opacity = '';
        row.draggable = false;
        draggedProfileId = null;
        manager && manager.list.querySelectorAll('.drag-over').forEach((r) => r.classList.remove('drag-over'));
      });
      return row;
    });
    managerRedrawing = true;
    try {
      manager.list.replaceChildren(...rows);
    } finally {
      managerRedrawing = false;
    }
    if (editing) {
      const again = Array.from(manager.list.querySelectorAll('.' + editing.fieldClass)).find((f) => f.dataset.profileId === editing.id);
      if (again) {
        again.value = editing.value;
        again.focus();
        try { again.setSelectionRange(editing.start, editing.end); } catch (e) { /* not selectable */ }
      }
    }
  }

  function profileApps(profile) {
    return Array.isArray(profile.apps) ? profile.apps.filter((id) => typeof id === 'string') : [];
  }

  // A profile's apps: one chip per app id (a tap removes it) and a field that adds one, offering
  // the app ids the computer saw lately.
  function appsField(profile, index) {
    const apps = profileApps(profile);
    const input = h('input', {
      class: 'pm-app-input', type: 'text', list: 'recentAppIds', 'data-profile-id': profile.id, maxlength: '200',
      autocomplete: 'off', autocapitalize: 'off', spellcheck: 'false', placeholder: 'Add an app id',
      'aria-label': 'Add an app to profile ' + (index + 1),
    });
    const add = () => {
      const id = input.value.trim();
      if (!id) return;
      if (apps.some((a) => a.toLowerCase() === id.toLowerCase())) {
        input.value = '';
        return;
      }
      // Emptied first: the redraw keeps what the field holds, and a "change" may follow Enter.
      input.value = '';
      if (!setApps(profile, apps.concat([id]))) input.value = id;
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        add();
      }
    });
    // A pick from the offered ids arrives as one whole value.
    input.addEventListener('change', add);
    const chips = apps.map((id) => h('button', {
      class: 'pm-app', type: 'button', text: id + ' \u00d7', 'aria-label': 'Remove ' + id + ' from profile ' + (index + 1),
      onclick: () => setApps(profile, apps.filter((a) => a !== id)),
    }));
    return h('div', { class: 'pm-apps' }, h('span', { class: 'pm-apps-label', text: 'Apps' }), ...chips, input);
  }

  function setApps(profile, apps) {
    if (!isOpen()) {
      notConnected();
      return false;
    }
    if (!saveProfileApps(profile.id, apps)) return false;
    profile.apps = apps;
    changed('profiles');
    renderManagerList();
    return true;
  }

  function renderRecentApps() {
    if (!manager) return;
    manager.recent.replaceChildren(...followState().recentApps.map((id) => h('option', { value: id })));
  }

  function renameProfile(id, text) {
    const name = textOf(text).trim();
    if (!name) return;
    const profile = allProfiles().find((p) => p.id === id);
    if (!profile || profile.name === name) return;
    if (!isOpen()) {
      notConnected();
      renderManagerList();
      return;
    }
    profile.name = name;
    send({ type: 'renameProfile', profileId: id, name });
    changed('profiles');
    renderProfileBar();
  }

  function moveProfile(to) {
    const profiles = allProfiles();
    const from = profiles.findIndex((p) => p.id === draggedProfileId);
    if (from < 0 || from === to) return;
    if (!isOpen()) {
      notConnected();
      return;
    }
    const [moved] = profiles.splice(from, 1);
    profiles.splice(to, 0, moved);
    send({ type: 'reorderProfiles', profileIds: profiles.map((p) => p.id) });
    changed('profiles');
    renderManagerList();
    renderProfileBar();
    vibrate(20);
  }

  async function deleteProfile(id) {
    if (allProfiles().length <= 1) return;
    if (!isOpen()) {
      notConnected();
      return;
    }
    if (!(await askConfirm('Delete this profile and all its buttons?', { confirmLabel: 'Delete', danger: true }))) return;
    if (!send({ type: 'deleteProfile', profileId: id })) return;
    setProfiles(allProfiles().filter((p) => p.id !== id), activeId(), 'profiles');
    renderManagerList();
    renderProfileBar();
    vibrate(30);
  }

  async function createProfile() {
    if (!isOpen()) {
      notConnected();
      return;
    }
    const answer = await askText('New profile name:', 'New Profile');
    if (answer === null || answer.trim() === '') return;
    send({ type: 'createProfile', name: answer.trim() });
    vibrate(20);
  }

  onMessage('profileCreated', (message) => {
    setTimeout(() => {
      showProfile(typeof message.profileId === 'string' ? message.profileId : activeId(), 'created');
      renderProfileBar();
      renderManagerList();
    }, 100);
  });
  for (const type of ['profileDeleted', 'profileRenamed', 'profilesReordered']) onMessage(type, renderManagerList);
  onMessage('recentApps', renderRecentApps);
  // Why the computer cannot follow arrives with its answer.
  onMessage('focusedApp', () => {
    renderFollowRow();
    if (!$('profileDropdown').classList.contains('hidden')) renderProfileDropdown();
  });

  $('profileFab').addEventListener('click', toggleProfileDropdown);
  document.addEventListener('click', (e) => {
    const dropdown = $('profileDropdown');
    if (dropdown.classList.contains('hidden')) return;
    if (dropdown.contains(e.target) || $('profileFab').contains(e.target)) return;
    closeProfileDropdown();
  });

  return { closeDropdown: closeProfileDropdown };
}
