// Start-up: every feature module registers its replies on import; then the layout and the
// profile controls are set up, the last deck seen is drawn, and the socket the page opened early
// is taken over.
import { start } from './connection.js';
import { showRememberedDeck, startLayout } from './deck.js';
import { startProfiles } from './profiles.js';
import './ai.js';
import './secure-move.js';

startLayout();
startProfiles();
// The last deck at once (installed app), then the live one from the socket.
showRememberedDeck();
start();
