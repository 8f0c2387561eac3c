// Stored icon names and the glyphs of the served icon font. Pure: no page access, so the unit
// tests load it as it is.

// Icons are ligatures of the icon font Quindle serves itself (/assets/material-symbols.woff2), a
// subset of Material Symbols Rounded. ICON_GLYPHS is every glyph the page can draw: the font holds
// exactly these (scripts/make-icon-font reads this list), so a name is added here first.
export const ICON_GLYPHS = [
  // page controls
  'add', 'add_photo_alternate', 'apps', 'arrow_back', 'arrow_downward', 'arrow_forward', 'arrow_upward',
  'auto_awesome', 'backspace', 'check', 'check_circle', 'close', 'delete', 'drag_indicator', 'edit', 'error',
  'folder', 'fullscreen', 'fullscreen_exit', 'grid_view', 'hourglass_empty', 'keyboard', 'keyboard_return',
  'keyboard_tab', 'link', 'music_note', 'palette', 'play_arrow', 'progress_activity', 'public',
  'radio_button_checked', 'settings', 'space_bar', 'stop', 'terminal', 'touch_app', 'wifi_off',
  // drawn for stored names (SYMBOL_GLYPHS) and offered by the pickers
  'article', 'battery_full', 'bluetooth', 'bolt', 'bookmark', 'calendar_today', 'chat', 'chat_bubble',
  'chevron_left', 'chevron_right', 'code', 'construction', 'content_copy', 'content_cut', 'content_paste',
  'credit_card', 'dark_mode', 'description', 'desktop_windows', 'directions_car', 'eco', 'email', 'explore',
  'fast_forward', 'fast_rewind', 'favorite', 'find_replace', 'flight', 'format_list_bulleted', 'group',
  'headphones', 'home', 'image', 'key', 'language', 'laptop', 'light_mode', 'lightbulb', 'local_fire_department',
  'location_on', 'lock', 'map', 'mic', 'movie', 'notifications', 'pause', 'person', 'pets', 'phone',
  'photo_camera', 'play_pause', 'power_settings_new', 'print', 'redeem', 'redo', 'refresh', 'save', 'schedule',
  'search', 'select_all', 'sell', 'send', 'shopping_bag', 'shopping_cart', 'skip_next', 'skip_previous',
  'smart_display', 'sports_esports', 'star', 'tab', 'thumb_up', 'tv', 'undo', 'videocam', 'volume_down',
  'volume_off', 'volume_up', 'water_drop', 'wifi',
];
const GLYPH_SET = new Set(ICON_GLYPHS);

// Stored icon names in the SF Symbol style (the desktop app, the AI generator and the default deck
// write these) and the glyph each draws.
export const SYMBOL_GLYPHS = Object.assign(Object.create(null), {
    'star.fill': 'star', 'gear': 'settings', 'terminal': 'terminal', 'terminal.fill': 'terminal',
    'globe': 'language', 'envelope': 'email', 'envelope.fill': 'email', 'doc': 'description',
    'doc.fill': 'description', 'doc.text': 'article', 'doc.text.fill': 'article', 'folder': 'folder',
    'folder.fill': 'folder', 'music.note': 'music_note', 'video': 'videocam', 'video.fill': 'videocam',
    'photo': 'image', 'photo.fill': 'image', 'mic': 'mic', 'mic.fill': 'mic', 'speaker.wave.2': 'volume_up',
    'speaker.wave.2.fill': 'volume_up', 'speaker.wave.3': 'volume_up', 'speaker.wave.3.fill': 'volume_up',
    'speaker.wave.1': 'volume_down', 'speaker.wave.1.fill': 'volume_down', 'speaker.slash': 'volume_off',
    'speaker.slash.fill': 'volume_off', 'moon': 'dark_mode', 'moon.fill': 'dark_mode', 'sun.max': 'light_mode',
    'sun.max.fill': 'light_mode', 'bolt': 'bolt', 'bolt.fill': 'bolt', 'heart': 'favorite', 'heart.fill': 'favorite',
    'house': 'home', 'house.fill': 'home', 'magnifyingglass': 'search', 'bell': 'notifications',
    'bell.fill': 'notifications', 'lock': 'lock', 'lock.fill': 'lock', 'key': 'key',
    'key.fill': 'key', 'trash': 'delete', 'trash.fill': 'delete', 'pencil': 'edit',
    'scissors': 'content_cut', 'paperplane': 'send', 'paperplane.fill': 'send', 'bookmark': 'bookmark',
    'bookmark.fill': 'bookmark', 'tag': 'sell', 'tag.fill': 'sell', 'clock': 'schedule',
    'clock.fill': 'schedule', 'calendar': 'calendar_today', 'map': 'map', 'map.fill': 'map',
    'location': 'location_on', 'location.fill': 'location_on', 'phone': 'phone',
    'phone.fill': 'phone', 'message': 'chat', 'message.fill': 'chat', 'bubble.left': 'chat_bubble',
    'bubble.left.fill': 'chat_bubble', 'hand.thumbsup': 'thumb_up',
    'hand.thumbsup.fill': 'thumb_up', 'person': 'person', 'person.fill': 'person',
    'person.2': 'group', 'person.2.fill': 'group', 'cart': 'shopping_cart',
    'cart.fill': 'shopping_cart', 'creditcard': 'credit_card', 'creditcard.fill': 'credit_card',
    'bag': 'shopping_bag', 'bag.fill': 'shopping_bag', 'gift': 'redeem', 'gift.fill': 'redeem',
    'airplane': 'flight', 'car': 'directions_car', 'car.fill': 'directions_car', 'film': 'movie',
    'gamecontroller': 'sports_esports', 'gamecontroller.fill': 'sports_esports',
    'headphones': 'headphones', 'tv': 'tv', 'tv.fill': 'tv', 'desktopcomputer': 'desktop_windows',
    'laptopcomputer': 'laptop', 'keyboard': 'keyboard', 'keyboard.fill': 'keyboard',
    'printer': 'print', 'printer.fill': 'print', 'camera': 'photo_camera',
    'camera.fill': 'photo_camera', 'wifi': 'wifi', 'battery.100': 'battery_full', 'bluetooth': 'bluetooth',
    'lightbulb': 'lightbulb', 'lightbulb.fill': 'lightbulb', 'flame': 'local_fire_department',
    'flame.fill': 'local_fire_department', 'drop': 'water_drop', 'drop.fill': 'water_drop',
    'leaf': 'eco', 'leaf.fill': 'eco', 'pawprint': 'pets', 'pawprint.fill': 'pets',
    'power': 'power_settings_new', 'arrow.clockwise': 'refresh', 'safari': 'explore', 'safari.fill': 'explore',
    'link': 'link', 'play.fill': 'play_arrow', 'pause.fill': 'pause', 'playpause.fill': 'play_pause',
    'play.rectangle.fill': 'smart_display', 'play.rectangle': 'smart_display',
    'forward.fill': 'fast_forward', 'backward.fill': 'fast_rewind', 'forward.end.fill': 'skip_next',
    'backward.end.fill': 'skip_previous', 'chevron.left': 'chevron_left',
    'chevron.right': 'chevron_right', 'chevron.left.forwardslash.chevron.right': 'code',
    'hammer': 'construction', 'hammer.fill': 'construction', 'checkmark.circle': 'check_circle',
    'checkmark.circle.fill': 'check_circle', 'list.bullet': 'format_list_bulleted',
    'record.circle': 'radio_button_checked', 'record.circle.fill': 'radio_button_checked',
    'rectangle.grid.2x2': 'grid_view', 'square.grid.2x2': 'grid_view', 'square.grid.2x2.fill': 'grid_view',
    'square.grid.3x3.fill': 'apps', 'doc.on.doc': 'content_copy', 'doc.on.clipboard': 'content_paste',
    'arrow.uturn.backward': 'undo', 'arrow.uturn.forward': 'redo', 'square.and.arrow.down': 'save',
    'paintpalette': 'palette', 'paintpalette.fill': 'palette',
});

// What a button of each kind shows when its stored icon name means nothing here.
export const TYPE_GLYPHS = Object.assign(Object.create(null), {
  shell: 'terminal', keyboard: 'keyboard', multi: 'link', chain: 'link', chrome: 'public', vscode: 'code',
  system: 'settings', shortcut: 'bolt', applescript: 'description',
});

// One mapping from any stored name to a drawn glyph: an SF Symbol-style name ("speaker.wave.3.fill",
// falling back through its shorter forms, "person.crop.circle" to "person"), or a glyph name stored
// as is (the shortcut builder stores those), else the kind's own glyph.
export function iconGlyph(name, type) {
  if (typeof name === 'string' && name !== '') {
    if (name in SYMBOL_GLYPHS) return SYMBOL_GLYPHS[name];
    if (GLYPH_SET.has(name)) return name;
    let shorter = name;
    while (shorter.includes('.')) {
      shorter = shorter.slice(0, shorter.lastIndexOf('.'));
      if (shorter in SYMBOL_GLYPHS) return SYMBOL_GLYPHS[shorter];
    }
  }
  return (typeof type === 'string' && TYPE_GLYPHS[type]) || 'apps';
}


// Glyphs whose words say little on their own; every other glyph is read by its words
// ("volume_up" is "Volume up").
const GLYPH_NAMES = Object.assign(Object.create(null), {
  star: 'Star', settings: 'Settings', language: 'Globe', email: 'Email', description: 'Document',
  article: 'Text document', videocam: 'Video camera', image: 'Picture', dark_mode: 'Moon', light_mode: 'Sun',
  bolt: 'Lightning', favorite: 'Heart', sell: 'Tag', schedule: 'Clock', chat: 'Message',
  chat_bubble: 'Speech bubble', group: 'People', redeem: 'Gift', flight: 'Aeroplane', directions_car: 'Car',
  movie: 'Film', sports_esports: 'Game controller', desktop_windows: 'Desktop computer', print: 'Printer',
  photo_camera: 'Camera', battery_full: 'Battery', local_fire_department: 'Flame', water_drop: 'Drop',
  eco: 'Leaf', pets: 'Paw print', power_settings_new: 'Power', explore: 'Compass', play_arrow: 'Play',
  play_pause: 'Play or pause', smart_display: 'Video player', skip_next: 'Next track',
  skip_previous: 'Previous track', code: 'Code', construction: 'Hammer', format_list_bulleted: 'List',
  radio_button_checked: 'Record', content_copy: 'Copy', content_paste: 'Paste', content_cut: 'Cut',
  find_replace: 'Find and replace', space_bar: 'Space bar', terminal: 'Terminal', apps: 'Apps',
  volume_off: 'Mute', public: 'Web',
});

// The name a screen reader says for a glyph: an icon choice is announced by what it shows, never
// by the internal ligature name.
export function glyphTitle(glyph) {
  const name = String(glyph);
  if (name in GLYPH_NAMES) return GLYPH_NAMES[name];
  const words = name.replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}
