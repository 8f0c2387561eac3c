// The Node.js comparison server: the same envelope as Quindle's protocol for the messages the
// load generator sends. "ping" gets the same pong text, "getConfig" and a new connection get a
// fixed snapshot, and any editing message gets a success reply and a broadcast of the snapshot.
// Usage: node ws-server.js <port> <snapshot-file>
'use strict';
const fs = require('fs');
const { WebSocketServer, WebSocket } = require('ws');

const port = Number(process.argv[2] || 0);
const snapshot = process.argv[3] ? fs.readFileSync(process.argv[3], 'utf8')
                                 : '{"type":"sync","profiles":[]}';
const pong = '{"type":"pong","success":true,"message":"pong"}';
const editTypes = new Set(['updatePositions', 'deleteButton', 'addButton', 'renameProfile',
                           'reorderProfiles', 'deleteProfile', 'createProfile', 'deleteAction',
                           'saveAction', 'saveConfig']);

const wss = new WebSocketServer({ port, host: '0.0.0.0', maxPayload: 256 * 1024,
                                  perMessageDeflate: false });
wss.on('listening', () => console.log(`listening on port ${wss.address().port}`));
wss.on('connection', (ws) => {
  ws.send(snapshot);
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    let message;
    try { message = JSON.parse(data.toString()); } catch (e) { message = null; }
    if (!message || typeof message.type !== 'string') {
      ws.send('{"type":"error","success":false,"message":"Invalid message"}');
    } else if (message.type === 'ping') {
      ws.send(pong);
    } else if (message.type === 'getConfig') {
      ws.send(snapshot);
    } else if (editTypes.has(message.type)) {
      ws.send('{"type":"success","success":true,"message":"Saved"}');
      for (const client of wss.clients) {
        if (client.readyState === WebSocket.OPEN) client.send(snapshot);
      }
    } else {
      ws.send(JSON.stringify({ type: 'error', success: false, message: 'Unknown type: ' + message.type }));
    }
  });
});
