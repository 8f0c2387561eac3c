// The Add dialog's ready-made live buttons: common toggles and values with their state and
// on-look already set. Pure: build(answer) makes the action; items with a `question` ask for one
// name first (a service, a connection), which goes into the commands quoted for the shell.

const DND_KEY = 'org.gnome.desktop.notifications show-banners';
const DND_IS_ON = 'test "$(gsettings get ' + DND_KEY + ')" = false';

// One argument for bash, whatever it holds.
export function shellQuote(text) {
  return "'" + String(text).replace(/'/g, "'\\''") + "'";
}

// A toggle whose command switches by the same test its state shows.
function toggleCommand(test, whenOn, whenOff) {
  return 'if ' + test + '; then ' + whenOn + '; else ' + whenOff + '; fi';
}

function checked(test) {
  return { source: 'command', command: test, toggle: true, intervalMs: 2000 };
}

export const READY_MADE = [
  {
    id: 'mute', label: 'Mute', hint: 'Mutes the sound; shows the volume and whether it is muted', icon: 'speaker.slash.fill',
    build: () => ({
      name: 'Mute', icon: 'speaker.wave.2.fill', color: '#007AFF', type: 'shell', command: 'pactl set-sink-mute @DEFAULT_SINK@ toggle',
      state: { source: 'volume' }, onLook: { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30' },
    }),
  },
  {
    id: 'now-playing', label: 'Now Playing', hint: 'Play/Pause that shows what plays', icon: 'playpause.fill',
    build: () => ({
      name: 'Play/Pause', icon: 'playpause.fill', color: '#5856D6', type: 'keyboard', keyCombo: 'playpause',
      state: { source: 'media' }, onLook: { icon: 'pause.fill' },
    }),
  },
  {
    id: 'cpu', label: 'CPU', hint: 'How busy the processor is; opens the System Monitor', icon: 'bolt.fill',
    build: () => ({
      name: 'CPU', icon: 'bolt.fill', color: '#f97316', type: 'shell', command: 'gnome-system-monitor >/dev/null 2>&1 &',
      state: { source: 'system', metric: 'cpu' },
    }),
  },
  {
    id: 'memory', label: 'Memory', hint: 'How much memory is in use; opens the System Monitor', icon: 'desktopcomputer',
    build: () => ({
      name: 'Memory', icon: 'desktopcomputer', color: '#14b8a6', type: 'shell', command: 'gnome-system-monitor >/dev/null 2>&1 &',
      state: { source: 'system', metric: 'memory' },
    }),
  },
  {
    id: 'service', label: 'Service', hint: 'Starts or stops a systemd service; on while it runs', icon: 'gear',
    question: 'Which systemd service?', example: 'ssh',
    build: (unit) => {
      const name = shellQuote(unit);
      return {
        name: unit, icon: 'gear', color: '#6b7280', type: 'shell',
        command: toggleCommand('systemctl is-active --quiet ' + name, 'systemctl stop ' + name, 'systemctl start ' + name),
        state: checked('systemctl is-active --quiet ' + name), onLook: { icon: 'checkmark.circle.fill', color: '#22c55e' },
      };
    },
  },
  {
    id: 'dnd', label: 'Do Not Disturb', hint: "GNOME's notification banners off and on", icon: 'moon.fill',
    build: () => ({
      name: 'Do Not Disturb', icon: 'bell.fill', color: '#6366f1', type: 'shell',
      command: toggleCommand(DND_IS_ON, 'gsettings set ' + DND_KEY + ' true', 'gsettings set ' + DND_KEY + ' false'),
      state: checked(DND_IS_ON), onLook: { name: 'Do Not Disturb on', icon: 'moon.fill', color: '#8b5cf6' },
    }),
  },
  {
    id: 'connection', label: 'Network connection', hint: 'Brings a NetworkManager connection (a VPN) up or down; on while it is up', icon: 'wifi',
    question: 'Which NetworkManager connection?', example: 'VPN',
    build: (connection) => {
      const name = shellQuote(connection);
      const up = 'nmcli -t -f NAME connection show --active | grep -qxF -- ' + name;
      return {
        name: connection, icon: 'wifi', color: '#3b82f6', type: 'shell',
        command: toggleCommand(up, 'nmcli connection down id ' + name, 'nmcli connection up id ' + name),
        state: checked(up), onLook: { icon: 'lock.fill', color: '#22c55e' },
      };
    },
  },
];
