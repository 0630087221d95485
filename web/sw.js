// Network first; the last good copy of the page and its files answers when the
// server is down. Live data (/health, /api/, forwarded ports) is never cached.
const CACHE = "kestrova-v1";

self.addEventListener("install", () => self.skipWaiting());

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  const live = url.pathname === "/health" || url.pathname.startsWith("/api/") || url.pathname.startsWith("/fw/");
  if (event.request.method !== "GET" || url.origin !== self.location.origin || live) return;
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request).then((hit) => hit || caches.match("/"))),
  );
});
