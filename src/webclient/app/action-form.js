// One form for every kind of action: name, what it runs, icon and colour, Test and Save. The Add
// dialog's Shell, URL and Media tabs and the button editor show it.
import { FORM_COLORS, MEDIA_CHOICES, PICKER_ICONS, actionFromForm, nameSuggestion } from './action-model.js';
import { findAction } from './deck.js';
import { $, glyph, h, renderIcon } from './dom.js';
import { iconGlyph } from './icons.js';
import { colorSwatches, glyphChoices } from './pickers.js';
import { keyBadges } from './shortcut.js';
import { setTestLabel, startTest } from './test-button.js';
import { safeColor, textOf } from './values.js';

// One form for every kind: name, what it runs, icon and colour, Test and Save.
export function actionForm(state, { saveLabel, onSave }) {
  const form = h('div', { class: 'action-form', id: 'actionForm', 'data-kind': state.kind });
  const redraw = () => {
    const focused = document.activeElement && form.contains(document.activeElement) ? document.activeElement.id : null;
    form.replaceChildren(...formParts(state, { saveLabel, onSave, redraw }));
    if (focused && $(focused)) $(focused).focus();
  };
  redraw();
  return form;
}

function formParts(state, { saveLabel, onSave, redraw }) {
  const parts = [];
  const name = h('input', { class: 'field', id: 'formName', type: 'text', 'aria-label': 'Button name', placeholder: 'Button name', value: state.name, maxlength: '100', autocomplete: 'off' });
  name.addEventListener('input', () => { state.name = name.value; state.nameTouched = true; });
  const suggestName = () => {
    if (state.nameTouched && state.name.trim() !== '') return;
    state.name = nameSuggestion(state);
    name.value = state.name;
  };

  const box = h('div', { class: 'icon-box' }, renderIcon(state.icon, state.customIcon, state.type));
  box.style.background = safeColor(state.color);
  parts.push(h('div', { class: 'preview-card' }, box, h('div', { class: 'grow' }, name)));

  if (state.kind === 'shell') {
    const command = h('textarea', { class: 'field script', id: 'formCommand', rows: '4', 'aria-label': 'Command', spellcheck: 'false', placeholder: 'notify-send "Hello from the deck"', value: state.command });
    command.addEventListener('input', () => { state.command = command.value; });
    parts.push(h('div', { class: 'section-label', text: 'Command (runs in bash on the computer)' }), command);
  } else if (state.kind === 'url') {
    const url = h('input', { class: 'field', id: 'formUrl', type: 'url', 'aria-label': 'Web address', inputmode: 'url', placeholder: 'https://example.com', value: state.url, autocomplete: 'off', spellcheck: 'false' });
    url.addEventListener('input', () => { state.url = url.value; });
    parts.push(h('div', { class: 'section-label', text: 'Web address (opens in the browser on the computer)' }), url);
  } else if (state.kind === 'media') {
    parts.push(h('div', { class: 'section-label', text: 'Control' }),
      h('div', { class: 'media-choices' }, MEDIA_CHOICES.map((m) => h('button', {
        class: 'media-choice' + (state.media === m ? ' selected' : ''), type: 'button', 'data-media': m.id,
        'aria-pressed': state.media === m ? 'true' : 'false',
        onclick: () => {
          const previous = state.media;
          state.media = m;
          if (!state.nameTouched || (previous && state.name === previous.label)) { state.name = m.label; state.nameTouched = false; }
          if (!state.customIcon) { state.icon = m.icon; state.color = m.color; }
          redraw();
        },
      }, glyph(iconGlyph(m.icon)), h('span', { text: m.label })))));
  } else if (state.kind === 'keyboard') {
    const combo = h('input', { class: 'field', id: 'formKeyCombo', type: 'text', 'aria-label': 'Keys', placeholder: 'ctrl+shift+t', value: state.keyCombo, autocomplete: 'off', spellcheck: 'false' });
    const badges = h('div', { id: 'formBadges' }, keyBadges(state.keyCombo));
    combo.addEventListener('input', () => { state.keyCombo = combo.value; badges.replaceChildren(keyBadges(combo.value)); });
    parts.push(h('div', { class: 'section-label', text: 'Keys (for example ctrl+shift+t)' }), combo, badges);
  } else if (state.kind === 'chain') {
    parts.push(h('div', { class: 'section-label', text: 'Runs in order' }),
      h('div', { class: 'chain-steps' }, state.actionIds.map((id, index) => {
        const step = findAction(id);
        return h('div', { class: 'chain-row' }, h('span', { class: 'chain-num', text: String(index + 1) }),
          h('span', { class: 'item-name', text: step ? textOf(step.name) : 'Missing action' }));
      })));
  } else {
    const label = { vscode: 'VS Code command', shortcut: 'Shortcut name' }[state.type] || 'Script';
    const script = h('textarea', { class: 'field script', id: 'formScript', rows: '6', spellcheck: 'false', 'aria-label': label, value: state.script });
    script.addEventListener('input', () => { state.script = script.value; });
    parts.push(h('div', { class: 'section-label', text: label }), script);
  }

  parts.push(h('div', { class: 'section-label', text: 'Icon' }),
    glyphChoices({
      choices: PICKER_ICONS.map((icon) => ({ value: icon, glyph: iconGlyph(icon) })),
      selected: state.customIcon ? null : state.icon, attribute: 'data-icon', id: 'formIcons',
      onPick: (icon) => { state.icon = icon; state.customIcon = null; redraw(); },
    }));
  const picker = h('input', { class: 'color-picker', id: 'formColorPicker', type: 'color', title: 'Custom colour', value: safeColor(state.color).toLowerCase() });
  picker.addEventListener('input', () => { state.color = picker.value; redraw(); });
  parts.push(h('div', { class: 'section-label', text: 'Colour' }),
    colorSwatches({ colors: FORM_COLORS, selected: state.color, picker, onPick: (c) => { state.color = c; redraw(); } }));

  if (state.error) parts.push(h('div', { class: 'notice error', id: 'formError', role: 'alert', text: state.error }));

  const built = () => {
    if (!state.nameTouched || state.name.trim() === '') suggestName();
    const result = actionFromForm(state);
    if (result.error || state.name.trim() === '') {
      state.error = result.error || 'Give the button a name';
      redraw();
      return null;
    }
    if (state.error) { state.error = ''; redraw(); }
    return result.action;
  };
  const test = h('button', { class: 'btn', id: 'formTest', type: 'button' });
  setTestLabel(test, false);
  test.addEventListener('click', () => {
    const action = built();
    if (action) startTest($('formTest'), action);
  });
  const save = h('button', { class: 'btn primary', id: 'formSave', type: 'button', onclick: () => {
    const action = built();
    if (action) onSave(action);
  } }, glyph('check'), saveLabel);
  parts.push(h('div', { class: 'btn-row' }, test, save));
  return parts;
}

