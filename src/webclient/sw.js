// The service worker of the installed app (secure contexts only: https and localhost). It keeps
// the page shell and its assets so the app starts at once, even before the computer answers,
// and shows an offline page for anything else it cannot fetch. It never stores an answer to an
// address that carries the access token, nor anything of the pairing endpoints; the WebSocket
// (the deck itself) does not pass through it.

// Both are filled in by the build: a digest of every asset before this file, and the addresses
// of the shell's assets (content-addressed where they can be).
const VERSION = '@WEB_ASSETS_VERSION@';
const PRECACHE = @WEB_ASSETS_PRECACHE@;
const CACHE = 'quindle-shell-' + VERSION;
const SHELL = '/';
const OFFLINE = '/offline.html';

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(PRECACHE.map((url) => new Request(url, { cache: 'no-cache', credentials: 'same-origin' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

async function offline() {
  return (await caches.match(OFFLINE)) || Response.error();
}

// The shell from the cache at once; a fresh copy is fetched meanwhile for the next start.
async function shell(event) {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(SHELL);
  const fresh = fetch(SHELL, { cache: 'no-cache', credentials: 'same-origin' }).then(async (response) => {
    if (response.ok) await cache.put(SHELL, response.clone());
    return response;
  });
  if (cached) {
    event.waitUntil(fresh.catch(() => undefined));
    return cached;
  }
  return fresh.catch(offline);
}

async function cacheFirst(request) {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(request);
  if (cached) return cached;
  const response = await fetch(request);
  // Content-addressed assets never change under their address.
  if (response.ok && /\.[0-9a-f]{12}\.[a-z0-9]+$/.test(new URL(request.url).pathname)) {
    await cache.put(request, response.clone());
  }
  return response;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin || url.pathname === '/sw.js') return;
  const isPage = request.mode === 'navigate';
  // The access token and pairing go to the computer only, never into a cache.
  if (url.searchParams.has('t') || url.pathname === '/pair' || url.pathname.startsWith('/pair/')) {
    if (isPage) event.respondWith(fetch(request).catch(offline));
    return;
  }
  if (isPage) {
    event.respondWith(url.pathname === SHELL ? shell(event) : fetch(request).catch(offline));
    return;
  }
  if (url.pathname.startsWith('/assets/') || PRECACHE.includes(url.pathname)) {
    event.respondWith(cacheFirst(request));
  }
});
