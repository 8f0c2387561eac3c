// The AI tab of the Add Button dialog: a button generated from a sentence, or recorded from what
// the user does on the computer, previewed and edited before it is added. The dialog hands it
// `host` (see shortcut.js).
import { onDrop, onMessage, send, sendQuiet } from './connection.js';
import { DEFAULT_COLOR, isImageDataUrl, safeColor, scriptMember, textOf } from './logic.js';
import { activeProfile } from './store.js';
import { setTestLabel } from './test-buttons.js';
import { $, colorSwatches, glyph, h, randomId, renderIcon, vibrate } from './ui.js';

const AI_COLORS = ['#3b82f6', '#8b5cf6', '#ec4899', '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#06b6d4', '#6366f1'];
const AI_EXAMPLES = [
  ['Open Spotify and play liked songs', 'Open Spotify and play my liked songs'],
  ['Take a screenshot', 'Take a screenshot and save to Desktop'],
  ['Toggle Do Not Disturb', 'Toggle Do Not Disturb mode'],
];
const ICON_LIMIT = 128;

export function createAiTab(host) {
  let aiState = 'input';
  let generatedAction = null;
  let awaitingGeneration = false;
  let aiPromptText = '';
  let aiNotice = null; // { text, hint } shown under the prompt
  let isRecording = false;
  let recordingClientId = null;

  const clientId = 'web-' + randomId(9);

  function setAiState(state) {
    aiState = state;
    renderAiTab();
  }

  function renderAiTab() {
    const body = host.body('ai');
    if (!body) return;
    let step;
    if (aiState === 'loading') step = aiLoadingStep();
    else if (aiState === 'recording') step = aiRecordingStep();
    else if (aiState === 'preview' && generatedAction) step = aiPreviewStep();
    else step = aiInputStep();
    body.replaceChildren(step);
  }

  function aiInputStep() {
    const prompt = h('textarea', { class: 'field', id: 'aiPrompt', rows: '3', 'aria-label': 'Describe what you want this button to do', placeholder: 'Example: Open Chrome and go to Gmail inbox', value: aiPromptText });
    prompt.addEventListener('input', () => { aiPromptText = prompt.value; });
    return h('div', { id: 'aiInput' },
      h('div', { class: 'section-label', text: 'Describe what you want this button to do:' }),
      prompt,
      h('button', { class: 'btn ai block', id: 'aiGenerate', type: 'button', style: 'margin-top:12px', onclick: () => generate(prompt.value) },
        glyph('auto_awesome'), 'Generate with AI'),
      aiNoticeElement(),
      h('div', { class: 'divider', text: 'or' }),
      h('button', { class: 'btn record block', id: 'aiRecord', type: 'button', onclick: startRecording }, glyph('radio_button_checked'), 'Record Actions'),
      h('div', { class: 'section-label', text: 'AI Examples:' }),
      h('div', { class: 'examples' }, AI_EXAMPLES.map(([label, sentence]) => h('button', {
        class: 'example', type: 'button', text: label, onclick: () => { prompt.value = sentence; aiPromptText = sentence; prompt.focus(); },
      }))));
  }

  // Why AI or recording cannot work here, shown in the tab itself; what was typed stays.
  function aiNoticeElement() {
    if (!aiNotice) return null;
    const box = h('div', { class: 'notice error', id: 'aiNotice', role: 'alert' }, h('div', { text: aiNotice.text }));
    if (aiNotice.hint) box.append(h('div', { class: 'hint', style: 'margin-top:6px', text: aiNotice.hint }));
    return box;
  }

  function showAiNotice(text, hint) {
    aiNotice = { text, hint: hint || '' };
    aiState = 'input';
    renderAiTab();
  }

  function aiLoadingStep() {
    return h('div', { class: 'center-state', id: 'aiLoading' }, h('div', { class: 'spinner' }), h('div', { text: 'Creating your action...' }));
  }

  function aiRecordingStep() {
    return h('div', { class: 'center-state', id: 'aiRecording' },
      h('div', { class: 'row' }, h('div', { class: 'rec-dot' }), h('strong', { text: 'Recording your actions...' })),
      h('div', { class: 'hint', text: 'Perform the actions you want to automate on your computer. Click Stop when done.' }),
      h('button', { class: 'btn stop block', id: 'aiStop', type: 'button', onclick: stopRecording }, glyph('stop'), 'Stop Recording'));
  }

  function aiPreviewStep() {
    const action = generatedAction;
    const color = typeof action.color === 'string' && action.color ? action.color : DEFAULT_COLOR;
    const fileInput = h('input', { type: 'file', 'aria-label': 'Button picture', accept: 'image/*', class: 'hidden', id: 'aiIconFile' });
    fileInput.addEventListener('change', () => {
      if (fileInput.files && fileInput.files[0]) loadCustomIcon(fileInput.files[0]);
    });
    const iconButton = h('button', { class: 'ai-icon-box', id: 'aiIcon', type: 'button', 'aria-label': 'Choose a picture', onclick: () => fileInput.click() },
      renderIcon(action.icon, action.customIcon),
      h('span', { class: 'overlay-glyph' }, glyph('add_photo_alternate')));
    iconButton.style.background = safeColor(color);
    const name = h('input', { class: 'field', id: 'aiName', type: 'text', 'aria-label': 'Button name', placeholder: 'Button name', value: textOf(action.name), maxlength: '100', autocomplete: 'off' });
    name.addEventListener('input', () => { generatedAction.name = name.value; });
    const scriptText = [action.script, action.command, action.shortcutName].find((v) => typeof v === 'string');
    const script = h('textarea', { class: 'field script', id: 'aiScript', rows: '6', 'aria-label': 'Script', placeholder: 'AppleScript code', spellcheck: 'false', value: textOf(scriptText) });
    script.addEventListener('input', () => { generatedAction[scriptMember(generatedAction)] = script.value; });
    const picker = h('input', { class: 'color-picker', id: 'aiColorPicker', type: 'color', title: 'Custom color', value: safeColor(color).toLowerCase() });
    picker.addEventListener('input', () => { generatedAction.color = picker.value; renderAiTab(); });
    const testButton = h('button', { class: 'btn', id: 'aiTest', type: 'button', onclick: () => testGenerated(testButton) });
    setTestLabel(testButton, false);
    return h('div', { id: 'aiPreview' },
      h('div', { class: 'preview-card' }, iconButton,
        h('div', { class: 'grow' },
          h('div', { class: 'section-label', text: 'Button Name' }),
          name,
          isImageDataUrl(action.customIcon)
            ? h('button', { class: 'link-btn', id: 'aiRemoveIcon', type: 'button', text: 'Remove custom icon', onclick: () => { delete generatedAction.customIcon; renderAiTab(); } })
            : null)),
      fileInput,
      h('div', { class: 'section-label', text: 'Background Color' }),
      colorSwatches({ colors: AI_COLORS, selected: textOf(action.color), picker, onPick: (c) => { generatedAction.color = c; renderAiTab(); } }),
      h('div', { class: 'section-label', text: 'Script (edit to remove unwanted actions)' }),
      script,
      h('div', { class: 'btn-row' },
        h('button', { class: 'btn', id: 'aiRetry', type: 'button', onclick: () => { generatedAction = null; setAiState('input'); } }, glyph('refresh'), 'Retry'),
        testButton,
        h('button', { class: 'btn success', id: 'aiAdd', type: 'button', onclick: addGenerated }, glyph('check'), 'Add')));
  }

  // Name and script fields are copied into the action again before it leaves the page, in case an
  // input event was missed (autofill, IME composition).
  function copyPreviewFields() {
    if (!generatedAction) return;
    const name = $('aiName');
    const script = $('aiScript');
    if (name) generatedAction.name = name.value;
    if (script) generatedAction[scriptMember(generatedAction)] = script.value;
  }

  function generate(text) {
    const prompt = textOf(text).trim();
    aiPromptText = textOf(text);
    if (!prompt) {
      showAiNotice('Please describe what you want the button to do');
      return;
    }
    if (!send({ type: 'generateAction', prompt })) return;
    aiNotice = null;
    awaitingGeneration = true;
    setAiState('loading');
  }

  function onGeneratedAction(message) {
    if (message.success !== true || message.action === undefined || message.action === null) return;
    if (!awaitingGeneration) return;
    let action = message.action;
    if (typeof action === 'string') {
      try {
        action = JSON.parse(action);
      } catch (e) {
        generationFailed('Failed to parse generated action');
        return;
      }
    }
    if (!action || typeof action !== 'object' || Array.isArray(action)) {
      generationFailed('Failed to parse generated action');
      return;
    }
    awaitingGeneration = false;
    generatedAction = action;
    setAiState('preview');
    vibrate(20);
  }

  const NO_API_KEY = 'Claude API key not configured';

  function generationFailed(text) {
    awaitingGeneration = false;
    const hint = text.startsWith(NO_API_KEY)
      ? 'Add the key in Quindle\'s settings window on the computer. Without a desktop (headless): stop ' +
        'Quindle, add "claudeApiKey": "<your key>" to ~/.config/Quindle/settings.json, and start it again.'
      : '';
    showAiNotice('Error: ' + text, hint);
  }

  function testGenerated(button) {
    if (!generatedAction) return;
    copyPreviewFields();
    host.tests.start(button, generatedAction);
  }

  function addGenerated() {
    const profile = activeProfile();
    if (!generatedAction || host.position() === null || !profile) return;
    copyPreviewFields();
    if (!host.saveNewAction(generatedAction)) return;
    vibrate(30);
  }

  function loadCustomIcon(file) {
    if (!file || !/^image\//.test(file.type || '')) return;
    const reader = new FileReader();
    reader.onload = () => {
      const image = new Image();
      image.onload = () => {
        const width = image.naturalWidth;
        const height = image.naturalHeight;
        if (!width || !height) return;
        const scale = Math.min(1, ICON_LIMIT / Math.max(width, height));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(width * scale));
        canvas.height = Math.max(1, Math.round(height * scale));
        const context = canvas.getContext('2d');
        context.imageSmoothingQuality = 'high';
        context.drawImage(image, 0, 0, canvas.width, canvas.height);
        let url;
        try {
          url = canvas.toDataURL('image/png');
        } catch (e) {
          return;
        }
        if (!generatedAction || aiState !== 'preview') return;
        copyPreviewFields();
        generatedAction.customIcon = url;
        renderAiTab();
      };
      image.onerror = () => {};
      image.src = reader.result;
    };
    reader.onerror = () => {};
    reader.readAsDataURL(file);
  }

  function onPaste(e) {
    if (!host.body('ai') || aiState !== 'preview' || !generatedAction) return;
    const items = e.clipboardData ? Array.from(e.clipboardData.items || []) : [];
    const item = items.find((i) => i.kind === 'file' && /^image\//.test(i.type));
    if (!item) return;
    e.preventDefault();
    loadCustomIcon(item.getAsFile());
  }

  function startRecording() {
    if (!send({ type: 'startRecording', clientId })) return;
    aiNotice = null;
    isRecording = true;
    recordingClientId = clientId;
    setAiState('recording');
    vibrate([100, 50, 100]);
  }

  function stopRecording() {
    if (!send({ type: 'stopRecording', clientId: recordingClientId })) return;
    setAiState('loading');
    isRecording = false;
    vibrate(50);
  }

  function onRecordingStarted(message) {
    if (message.success !== false) return;
    const wasShowing = aiState === 'recording';
    isRecording = false;
    recordingClientId = null;
    if (!wasShowing) return;
    const reason = typeof message.error === 'string' ? message.error : 'Unknown error';
    // The server's reason speaks of macOS privacy settings; on Linux the cause is the session.
    const hint = /Accessibility|event tap/i.test(reason)
      ? 'On Linux, recording needs Quindle to run in the desktop session of an X11 display; ' +
        'a headless Quindle, or one on a Wayland session, cannot record.'
      : '';
    showAiNotice('Recording is not available: ' + reason, hint);
  }

  function onRecordingStopped(message) {
    isRecording = false;
    recordingClientId = null;
    // After the dialog closed (or the tab was reset) only the flags are cleared.
    if (aiState !== 'loading' || awaitingGeneration) return;
    if (message.success !== true) {
      showAiNotice('Recording error: ' + (typeof message.error === 'string' ? message.error : 'Unknown error'));
      return;
    }
    const action = message.action;
    if (action && typeof action === 'object' && typeof message.eventCount === 'number' && message.eventCount > 0) {
      generatedAction = action;
      setAiState('preview');
      return;
    }
    showAiNotice('No actions were recorded. Try again.');
  }

  function resetRecordingFlow() {
    aiNotice = null;
    if (isRecording) sendQuiet({ type: 'stopRecording', clientId: recordingClientId });
    isRecording = false;
    recordingClientId = null;
    aiState = 'input';
    generatedAction = null;
  }

  // The connection is gone: the computer's recording cannot be reached from here any more.
  function forgetRecording() {
    if (!isRecording && recordingClientId === null && aiState !== 'recording') return;
    isRecording = false;
    recordingClientId = null;
    aiState = 'input';
    renderAiTab();
  }

  // The tab is shown afresh: back to the prompt (kept), nothing generated or awaited.
  function enterAiTab() {
    aiState = 'input';
    generatedAction = null;
    awaitingGeneration = false;
  }

  // The dialog closes: a recording is stopped and what was typed is dropped.
  function resetAiTab() {
    resetRecordingFlow();
    aiPromptText = '';
    generatedAction = null;
    awaitingGeneration = false;
  }

  // An "error" reply during AI generation is shown in the AI tab and taken (true): the deck, which
  // shows the others, does not see it.
  function onErrorReply(message) {
    if (!awaitingGeneration) return false;
    generationFailed(typeof message.message === 'string' ? message.message : 'Unknown error');
    return true;
  }

  onMessage('generatedAction', onGeneratedAction);
  onMessage('recordingStarted', onRecordingStarted);
  onMessage('recordingStopped', onRecordingStopped);
  onMessage('error', onErrorReply);
  onDrop(forgetRecording);
  document.addEventListener('paste', onPaste);

  return { enter: enterAiTab, render: renderAiTab, reset: resetAiTab };
}
