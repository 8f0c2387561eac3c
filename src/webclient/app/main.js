// Start-up: every feature module registers its replies on import; then the layout and the
// profile controls are set up and the socket the page opened early is taken over.
import { start } from './connection.js';
import './deck.js';
import './ai.js';
import { startLayout } from './layout.js';
import { startProfiles } from './profiles.js';

startLayout();
startProfiles();
start();
