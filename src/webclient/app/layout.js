// Fullscreen mode and the grid's size: fullscreen is remembered per device, and turning a phone
// to landscape switches it on unless the user switched it off there.
import { $, storageGet, storageSet } from './dom.js';
import { landscapeCellSize } from './grid.js';
import { closeProfileDropdown } from './profiles.js';

const FULLSCREEN_KEY = 'quindle-fullscreen';
const LANDSCAPE_KEY = 'quindle-landscape-fullscreen';
const landscapeQuery = window.matchMedia('(orientation: landscape)');
let isFullscreen = false;
let landscapeFullscreenPref = null;

export function isLandscape() { return landscapeQuery.matches; }

function isTyping() {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.type !== 'checkbox';
}

function applyFullscreen() {
  document.body.classList.toggle('fullscreen', isFullscreen);
  const toggle = $('fullscreenToggle');
  toggle.querySelector('.ms').textContent = isFullscreen ? 'fullscreen_exit' : 'fullscreen';
  toggle.setAttribute('aria-pressed', isFullscreen ? 'true' : 'false');
  if (!isFullscreen) closeProfileDropdown();
  layoutGrid();
}

function applyLandscapeRule() {
  if (isLandscape() && landscapeFullscreenPref !== 'false' && !isFullscreen) {
    isFullscreen = true;
    applyFullscreen();
  }
}

function toggleFullscreen() {
  isFullscreen = !isFullscreen;
  storageSet(FULLSCREEN_KEY, isFullscreen ? 'true' : 'false');
  if (isLandscape()) {
    landscapeFullscreenPref = isFullscreen ? 'true' : 'false';
    storageSet(LANDSCAPE_KEY, landscapeFullscreenPref);
  }
  applyFullscreen();
}

function onOrientationChange() {
  // A phone keyboard can make the viewport wider than high; that is no rotation.
  if (!isTyping()) applyLandscapeRule();
  layoutGrid();
}

// Landscape draws square cells in a fixed 5 by 4 template, so their size comes from the free
// space; portrait stretches the profile's own grid over the free area with plain CSS.
export function layoutGrid() {
  const grid = $('grid');
  if (!grid) return;
  if (!isLandscape()) {
    grid.style.removeProperty('--cell');
    return;
  }
  const gap = parseFloat(getComputedStyle(grid).columnGap) || 8;
  const size = landscapeCellSize(grid.clientWidth, grid.clientHeight, gap);
  if (size !== null) grid.style.setProperty('--cell', size + 'px');
}

export function startLayout() {
  isFullscreen = storageGet(FULLSCREEN_KEY) === 'true';
  landscapeFullscreenPref = storageGet(LANDSCAPE_KEY);
  applyFullscreen();
  applyLandscapeRule();
  $('fullscreenToggle').addEventListener('click', toggleFullscreen);
  landscapeQuery.addEventListener('change', onOrientationChange);
  window.addEventListener('resize', layoutGrid);
}
